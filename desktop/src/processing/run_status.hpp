#pragma once
// The counters of one run and how they reach the shared run-status map.
#include <atomic>
#include <cstdint>
#include <string>

#include "app/app_handle.hpp"
#include "app/project_status.hpp"

namespace qjv {

// The run's own counts; ProjectStatus holds copies. Only ever incremented by 1.
struct BatchCounters {
  std::atomic<std::uint64_t> preprocessed{0};
  std::atomic<std::uint64_t> processed{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> needs_review{0};
};

// Counts one more processed image and copies processed, skipped and failed into the project's
// status entry, if it has one.
void update_progress(const AppHandle& app, const std::string& project_id, BatchCounters& counters);

// Counts one more preprocessed image and copies the value into the project's status entry.
void count_preprocessed(const AppHandle& app, const std::string& project_id,
                        BatchCounters& counters);

// processed - skipped - failed, each subtraction stopping at 0.
std::uint64_t recognized_count(std::uint64_t processed, std::uint64_t skipped,
                               std::uint64_t failed);

// The body of the end-of-run notification.
std::string completion_body(const RunSummary& summary);
inline constexpr const char* kCompletionTitle = "辨識完成";

}  // namespace qjv
