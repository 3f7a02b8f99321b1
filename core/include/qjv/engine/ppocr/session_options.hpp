#pragma once
// How a text-model session is set up: the choices a caller makes without touching the runtime
// layer itself.
#include <cstdint>
#include <string>

namespace qjv {

enum class GraphOptimization : uint8_t { Disabled, Basic, Extended, All };

struct SessionOptions {
  // Threads inside one operator; 0: sized to the processors the process may run on
  // (intra_op_thread_count).
  int intra_op_threads = 0;
  // Busy-waiting of idle pool threads between operators: a little faster on an idle machine,
  // much slower and wasteful when other work shares the cores.
  bool allow_spinning = false;
  // With spinning: how long an idle thread spins before it blocks, in microseconds (0: the
  // runtime's own iteration count).
  int spin_duration_us = 0;
  GraphOptimization optimization = GraphOptimization::All;
  // When set, the runtime writes a per-operator timing file named from this prefix as the
  // session ends (measuring tools only).
  std::string profile_prefix;
};

}  // namespace qjv
