// The reading plan without models: looks scripted by what each shows.
#include "engine/ppocr/reading_plan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qjv {
namespace {

// Ends the run at once: in the second case Plain is scripted too, but is not taken once TurnedBack
// has settled.
constexpr LookOutcome kSettled{Quality::Settled, false, false, true};
constexpr LookOutcome kNothing{Quality::Nothing, false, false, false};
// Shown by both Prepared and TurnedBack, this ends the run with one pass of the three unused,
// although Plain is scripted.
constexpr LookOutcome kNothingTurned{Quality::Nothing, true, false, false};

struct Case {
  std::string name;
  // What each look shows; a look absent from the map cannot be taken (no plain image kept).
  std::map<Look, LookOutcome> shows;
  std::vector<Look> taken;
  // An index into taken, not a Look: 1 in the second case means TurnedBack.
  std::optional<size_t> best;
};

TEST(ReadingPlan, LooksFollowWhatTheLatestShowedWithinTheBudget) {
  // Small text leads on to Plain and then Closer. When Plain shows this same outcome again, best
  // stays at 0, since only a better reading replaces an earlier one.
  const LookOutcome partial_small{Quality::PartialMrz, false, true, true};
  // Ranks below a partial MRZ, so as the second look it leaves best at 0.
  const LookOutcome named_turned{Quality::Named, true, true, false};
  // Gives a reason for every further look. With all five looks scripted, only the budget can end
  // the run, after Prepared, TurnedBack and Plain; their equal quality keeps best at 0.
  const LookOutcome everything_turned_small{Quality::PartialMrz, true, true, false};
  const Case cases[] = {
      {"a settled first reading is the only look",
       {{Look::Prepared, kSettled}},
       {Look::Prepared},
       0},
      {"text standing up: turned back, settled there",
       {{Look::Prepared, kNothingTurned}, {Look::TurnedBack, kSettled}, {Look::Plain, kSettled}},
       {Look::Prepared, Look::TurnedBack},
       1},
      {"no plain image kept: the closer look is next, and no pass is spent on the plain one",
       {{Look::Prepared, partial_small}, {Look::Closer, kSettled}},
       {Look::Prepared, Look::Closer},
       1},
      {"three passes at most, however much each look asks for another",
       {{Look::Prepared, everything_turned_small},
        {Look::TurnedBack, everything_turned_small},
        {Look::Plain, everything_turned_small},
        {Look::Closer, everything_turned_small},
        {Look::PageCutOut, everything_turned_small}},
       {Look::Prepared, Look::TurnedBack, Look::Plain},
       0},
      {"no document and no MRZ rows: given up after two passes",
       {{Look::Prepared, kNothingTurned},
        {Look::TurnedBack, kNothingTurned},
        {Look::Plain, kNothingTurned},
        {Look::PageCutOut, kNothing}},
       {Look::Prepared, Look::TurnedBack},
       0},
      {"a good first reading is not replaced by a worse later one",
       {{Look::Prepared, partial_small}, {Look::Plain, named_turned}},
       {Look::Prepared, Look::Plain},
       0},
      {"an equal later reading does not replace the first",
       {{Look::Prepared, partial_small}, {Look::Plain, partial_small}, {Look::Closer, kNothing}},
       {Look::Prepared, Look::Plain, Look::Closer},
       0},
      {"a reason not seen skips the look: text lying flat and large, MRZ rows found",
       {{Look::Prepared, LookOutcome{Quality::PartialMrz, false, false, true}},
        {Look::TurnedBack, kSettled},
        {Look::Closer, kSettled},
        {Look::PageCutOut, kSettled}},
       {Look::Prepared},
       0},
  };
  for (const Case& c : cases) {
    std::vector<Look> asked;
    const PlanRun run = follow_plan(default_reading_plan(), [&](Look look) {
      asked.push_back(look);
      const auto it = c.shows.find(look);
      // An empty result means the look could not be taken: it must not appear in taken, and the
      // plan moves on to the next one. The optional is spelled out because nullopt and a bare
      // LookOutcome have no common type for the conditional.
      return it == c.shows.end() ? std::nullopt : std::optional<LookOutcome>(it->second);
    });
    EXPECT_EQ(run.taken, c.taken) << c.name;
    EXPECT_EQ(run.best, c.best) << c.name;
    // Checks the budget apart from the expected list, so a case written with four looks would
    // still fail.
    EXPECT_LE(run.taken.size(), 3u) << c.name;
  }
}

}  // namespace
}  // namespace qjv
