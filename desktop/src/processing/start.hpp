#pragma once
// The one entry into recognition: checks, marks the project running, chooses and loads the
// engines, and spawns the run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "processing/batch.hpp"
#include "processing/run_environment.hpp"
#include "qjv/common.hpp"
#include "qjv/engine.hpp"

namespace qjv {

// Answers the number of images queued (0 when none is pending) or the error text.
Result<std::uint64_t> start_processing(const AppHandle& app, AppState& state,
                                       const std::string& project_id,
                                       const StartOptions& options = {});

// start_processing with the registered state, for callers that hold only the application.
Result<std::uint64_t> schedule_project_processing(const AppHandle& app,
                                                  const std::string& project_id,
                                                  const StartOptions& options = {});

// After a run of `project_id` closed: starts the next one, with the same options, when photos
// arrived during it (rerun_pending). When that start fails the project stays pending, so the next
// run's close or upload tries again.
void start_run_for_uploads(const AppHandle& app, const std::string& project_id,
                           const StartOptions& options);

inline constexpr const char* kAlreadyRunning = "此專案正在辨識中，請等待目前批次完成後再試";

}  // namespace qjv
