/*
 * Publishes a run's atomic counters to the shared status map and derives the closing figures. Each
 * count is raised before the map is locked, so the run's own total stays right even when the
 * application state or the project's entry is gone.
 */
#include "processing/run_status.hpp"

#include <fmt/format.h>

namespace qjv {

void update_progress(const AppHandle& app, const std::string& project_id, BatchCounters& counters) {
  const auto processed = ++counters.processed;
  auto state = app.registry.get();
  if (!state) return;
  state->project_status.with([&](auto& map) {
    auto it = map.find(project_id);
    if (it == map.end()) return;
    it->second.processed = processed;
    it->second.skipped = counters.skipped.load();
    it->second.failed = counters.failed.load();
  });
}

void count_preprocessed(const AppHandle& app, const std::string& project_id,
                        BatchCounters& counters) {
  const auto preprocessed = ++counters.preprocessed;
  auto state = app.registry.get();
  if (!state) return;
  state->project_status.with([&](auto& map) {
    auto it = map.find(project_id);
    if (it != map.end()) it->second.preprocessed = preprocessed;
  });
}

std::uint64_t recognized_count(std::uint64_t processed, std::uint64_t skipped,
                               std::uint64_t failed) {
  // Unsigned values would wrap below zero, hence the tests. 10 processed, 3 skipped and 2 failed
  // give 5; 2, 3 and 0 give 0.
  const auto a = processed > skipped ? processed - skipped : 0;
  return a > failed ? a - failed : 0;
}

std::string completion_body(const RunSummary& s) {
  auto body = fmt::format("共 {} 張，需複查 {} 筆", s.recognized, s.needs_review);
  if (s.failed > 0) body += fmt::format("，{} 張失敗", s.failed);
  return body;
}

}  // namespace qjv
