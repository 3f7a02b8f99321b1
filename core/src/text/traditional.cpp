/*
 * Answers questions about Han characters from two lookup structures: a sorted table of Simplified
 * forms and a bitmap of characters common in Taiwan.
 */
#include "text/traditional.hpp"

#include <algorithm>

#include "text/traditional_table.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace {

const traditional_table::Entry* find(char32_t cp) {
  using namespace traditional_table;
  const Entry* end = kEntries + kEntryCount;
  const Entry* it =
      std::lower_bound(kEntries, end, cp, [](const Entry& e, char32_t c) { return e.cp < c; });
  return it == end || it->cp != cp ? nullptr : it;
}

}  // namespace

bool is_simplified_only(char32_t cp) {
  return find(cp) != nullptr;
}

bool is_uncommon_in_taiwan(char32_t cp) {
  using namespace traditional_table;
  if (cp < kFirstHan || cp > kLastHan) return false;
  const char32_t i = cp - kFirstHan;
  // One bit per character, 64 to a word: offset 70 is bit 6 of word 1, and a clear bit means
  // uncommon.
  return ((kTaiwanCommon[i / 64] >> (i % 64)) & 1U) == 0;
}

TraditionalName to_taiwan_traditional(std::string_view name) {
  std::u32string chars = unicode::to_u32(name);
  bool unsure = false;
  for (char32_t& c : chars) {
    const auto* e = find(c);
    if (!e) continue;
    // A zero here means no single replacement, so the character stays.
    if (e->traditional)
      c = e->traditional;
    else
      unsure = true;
  }
  return {unicode::to_utf8(chars), unsure};
}

}  // namespace qjv
