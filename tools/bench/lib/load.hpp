// The machine's load while a benchmark runs: the figures print it beside their results, since
// other builds and tests may share the machine.
#pragma once

#include <string>

namespace qjv::bench {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them ("3.10 2.80 2.05").
std::string load_average();

}  // namespace qjv::bench
