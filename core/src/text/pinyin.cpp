/*
 * Finds a character by binary search in the sorted table, then turns its range of reading indexes
 * into syllable strings.
 */
#include "text/pinyin.hpp"

#include <algorithm>

#include "text/pinyin_table.hpp"

namespace qjv {

std::vector<std::string> hanzi_pinyin_readings(char32_t cp) {
  using namespace pinyin_table;
  const Entry* end = kEntries + kEntryCount;
  const Entry* it =
      std::lower_bound(kEntries, end, cp, [](const Entry& e, char32_t c) { return e.cp < c; });
  if (it == end || it->cp != cp) return {};
  // An entry stores only its start, so the last one ends at kReadingCount.
  const size_t last = (it + 1 == end) ? kReadingCount : (it + 1)->first;
  std::vector<std::string> out;
  for (size_t i = it->first; i < last; ++i)
    out.emplace_back(kSyllables[kReadings[i]]);
  return out;
}

}  // namespace qjv
