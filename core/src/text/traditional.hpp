#pragma once
// Simplified-only Han characters (those Taiwan does not write) and their Traditional form, from
// Unihan's kTraditionalVariant.
#include <string>
#include <string_view>

namespace qjv {

struct TraditionalName {
  std::string text;     // each Simplified-only character with one Traditional form replaced
  bool unsure = false;  // a Simplified-only character with several Traditional forms remains
};

// True when `cp` is a Simplified form that Taiwan does not write.
bool is_simplified_only(char32_t cp);
// The name as Taiwan writes it, as far as Unihan settles it.
TraditionalName to_taiwan_traditional(std::string_view name);

}  // namespace qjv
