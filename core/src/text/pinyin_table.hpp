#pragma once
// The generated reading table (see tools/pinyin/gen_pinyin_table.py); use pinyin.hpp instead.
#include <cstddef>
#include <cstdint>

namespace qjv::pinyin_table {

// Readings of `cp` are kReadings[first .. next entry's first), each an index into kSyllables.
struct Entry {
  uint32_t cp;
  uint32_t first;
};

extern const char* const kSyllables[];
extern const size_t kSyllableCount;
extern const Entry kEntries[];  // sorted by code point
extern const size_t kEntryCount;
extern const uint16_t kReadings[];
extern const size_t kReadingCount;

}  // namespace qjv::pinyin_table
