#pragma once
// The run status of one project, as the page and the LAN server read it.
#include <cstdint>
#include <string>

namespace qjv {

struct ProjectStatus {
  std::string status;  // "processing" while a run is under way, "done" after it
  std::uint64_t total = 0;
  std::uint64_t preprocessed = 0;
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};

// What the end of a run reports to the notification and the webhook.
struct RunSummary {
  std::uint64_t total = 0;
  std::uint64_t recognized = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t needs_review = 0;
};

}  // namespace qjv
