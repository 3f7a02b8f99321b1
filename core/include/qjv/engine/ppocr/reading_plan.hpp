#pragma once
// The looks the text-model engine may take at one image, as a plan: each look costs a model pass
// (the detector over an image and the recognition of its boxes), so the plan orders them by what
// each brought on the benches, takes a look only where the earlier ones showed a reason for it,
// and stops at a fixed number of passes. The looks themselves are the engine's; the plan and its
// choosing know readings only by what they showed.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qjv {

enum class Look : uint8_t {
  Prepared,    // the prepared image as the run wrote it
  TurnedBack,  // the latest image turned the way its text says (a quarter or a half turn)
  Plain,       // the stored image before preparation
  Closer,      // the text's own extent in the latest image, straightened and enlarged
  PageCutOut,  // the page cut out along its outline, upright
};

// What a look needs to have been seen before it is worth a pass.
enum class Reason : uint8_t {
  None,        // always
  TextTurned,  // the text runs up or down, or reads as nothing the right way up
  TextSmall,   // the text fills a small part of the image
  NoMrzRows,   // no row of the latest look is part of an MRZ
};

struct PlannedLook {
  Look look;
  Reason reason;
};

// How good a reading is, for choosing: a later look replaces the best so far only when it is
// strictly better (of a higher quality, or as good and clearly surer), so a good first reading is
// never lost to a worse later one.
enum class Quality : uint8_t {
  Nothing,     // no document found
  Named,       // a document kind named by its text (or its class)
  PartialMrz,  // a passport whose MRZ was read for the most part but not settled
  Sound,       // a passport whose MRZ passes every check digit with a line 1 shaped as one, but
               // whose line 1 (under no check digit) the recogniser was unsure of
  Settled,     // a sound MRZ read surely, or a permit whose number was read: nothing a further
               // look could add
};

// What one look showed.
struct LookOutcome {
  Quality quality = Quality::Nothing;
  bool text_turned = false;
  bool text_small = false;
  bool mrz_rows = false;
  // Between readings of one quality, the surer wins (line 1's certainty, for a sound MRZ).
  float certainty = 0;
};

// The plan of a reading. Passes: at most three for any image, which the specimens and the
// realistic set show is where further looks stop paying (see the reading bench); an image that
// shows no document and no MRZ after its first look gets one more and is then given up.
struct ReadingPlan {
  std::vector<PlannedLook> looks;
  uint32_t most_passes = 3;
  uint32_t most_passes_without_document = 2;
};

ReadingPlan default_reading_plan();

// The result of following a plan: the index (into the looks taken, in order) of the best reading,
// and the looks taken.
struct PlanRun {
  std::optional<size_t> best;
  std::vector<Look> taken;
};

// Follows `plan`: the first look always, each further one while passes remain, its reason was
// seen in the latest look taken and nothing has settled the reading. `take` takes a look and
// reports what it showed, or nothing when the look cannot be taken (no plain image kept, no page
// outline found: no pass spent).
PlanRun follow_plan(const ReadingPlan& plan,
                    const std::function<std::optional<LookOutcome>(Look)>& take);

}  // namespace qjv
