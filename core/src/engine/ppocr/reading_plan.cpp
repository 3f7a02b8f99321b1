/*
 * Decides which looks at an image are tried and which outcome wins. follow_plan walks the plan in
 * order, takes a look when its reason holds for the latest outcome, and returns the looks taken
 * with the index of the best one.
 */
#include "engine/ppocr/reading_plan.hpp"

namespace qjv {

ReadingPlan default_reading_plan() {
  return {{{Look::Prepared, Reason::None},
           {Look::TurnedBack, Reason::TextTurned},
           {Look::Plain, Reason::None},
           {Look::Closer, Reason::TextSmall},
           {Look::PageCutOut, Reason::NoMrzRows}},
          3,
          2};
}

namespace {

// A later reading as good as the best must be this much surer to replace it.
constexpr float kSurer = 0.1f;

bool better(const LookOutcome& a, const LookOutcome& b) {
  // At equal quality a best with certainty 0.5 gives way to 0.7 but not to 0.55.
  return a.quality > b.quality || (a.quality == b.quality && a.certainty > b.certainty + kSurer);
}

bool seen(Reason reason, const LookOutcome& latest) {
  switch (reason) {
    case Reason::None:
      return true;
    case Reason::TextTurned:
      return latest.text_turned;
    case Reason::TextSmall:
      return latest.text_small;
    case Reason::NoMrzRows:
      return !latest.mrz_rows;
  }
  return false;
}

}  // namespace

PlanRun follow_plan(const ReadingPlan& plan,
                    const std::function<std::optional<LookOutcome>(Look)>& take) {
  PlanRun run;
  std::optional<LookOutcome> best, latest;
  for (const PlannedLook& planned : plan.looks) {
    const uint32_t passes = static_cast<uint32_t>(run.taken.size());
    if (passes >= plan.most_passes) break;
    if (latest) {
      // best is set whenever latest is, so it can be read here.
      if (best->quality == Quality::Settled) break;
      // Nothing to go on: one more look, then the image is given up.
      if (best->quality == Quality::Nothing && !latest->mrz_rows &&
          passes >= plan.most_passes_without_document)
        break;
      if (!seen(planned.reason, *latest)) continue;
    }
    const std::optional<LookOutcome> shown = take(planned.look);
    // A look that take cannot supply uses up no pass and leaves latest as it was.
    if (!shown) continue;
    run.taken.push_back(planned.look);
    latest = shown;
    if (!best || better(*shown, *best)) {
      best = shown;
      run.best = run.taken.size() - 1;
    }
  }
  return run;
}

}  // namespace qjv
