#pragma once
// What a caller can choose about a run besides the project: the environment snapshot, the
// text-model loader, and an observer of the run's end (benchmarks and tests).
#include <chrono>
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

// Figures of a finished run.
struct RunReport {
  std::string project_id;
  RunSummary summary;
  TaskSlotStats preprocessing;
  TaskSlotStats recognition;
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
};

}  // namespace qjv
