/*
 * Renders hit counts and their share as padded text.
 */
#include "lib/tally.hpp"

#include <cstdio>

namespace qjv::bench {

std::string Tally::show() const {
  if (total == 0) return "    -    ";
  char buf[32];
  // 100.0 forces floating-point division, so 3 of 4 gives 75%.
  std::snprintf(buf, sizeof buf, "%3d/%-3d %3.0f%%", hits, total, 100.0 * hits / total);
  return buf;
}

}  // namespace qjv::bench
