#pragma once
// Simplified-only Han characters (those Taiwan does not write) and their Traditional form, from
// Unihan's kTraditionalVariant, and the characters in common use in Taiwan.
#include <string>
#include <string_view>

namespace qjv {

struct TraditionalName {
  std::string text;     // each Simplified-only character with one Traditional form replaced
  bool unsure = false;  // a Simplified-only character with several Traditional forms remains
};

// True when `cp` is a Simplified form that Taiwan does not write.
bool is_simplified_only(char32_t cp);
// True when `cp` is a character of the main Han block outside Taiwan's common use (CNS 11643
// planes 1 and 2): a Japanese form (顔 for 顏) or a rare one. False outside that block.
bool is_uncommon_in_taiwan(char32_t cp);
// The name as Taiwan writes it, as far as Unihan settles it.
TraditionalName to_taiwan_traditional(std::string_view name);

}  // namespace qjv
