#pragma once
// What a caller can choose about a run besides the project: the environment snapshot, the
// text-model loader, and an observer of the run's end (benchmarks and tests).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "processing/run_environment.hpp"
#include "processing/run_status.hpp"
#include "processing/task_slots.hpp"
#include "qjv/common.hpp"
#include "qjv/engine.hpp"

namespace qjv {

// Images above this many pixels are decoded and prepared one at a time (the others wait in their
// own queue, holding no preprocessing slot). A quarter of the 200-megapixel limit: the four
// preprocessing slots then never hold more than one image at the limit does, so a run's peak is
// at most about two such images whatever the input.
inline constexpr std::uint64_t kLargeImagePixels = 50'000'000;

// Figures of a finished run.
struct RunReport {
  std::string project_id;
  RunSummary summary;
  TaskSlotStats preprocessing;
  TaskSlotStats recognition;
  TaskSlotStats large_images;  // the one slot of images above large_image_pixels
  std::chrono::nanoseconds wall{0};
};

// Checks and loads the text models of `folder`; the error is the operator's text.
using TextEngineLoader = std::function<Result<std::shared_ptr<RecognitionEngine>>(
    const std::filesystem::path& folder, const TextModelSettings& settings)>;

struct StartOptions {
  const RunEnvironment* env = nullptr;  // nullptr: the start-up snapshot
  TextEngineLoader load_text_engine;    // empty: load_ppocr_engine
  // Called last, once the run has closed (after any re-run it triggered was started); a re-run
  // gets the same options.
  std::function<void(const RunReport&)> on_finished;
  // Tests and benchmarks move it to reach the large-image path with small photos, or to measure
  // a run without it.
  std::uint64_t large_image_pixels = kLargeImagePixels;
};

}  // namespace qjv
