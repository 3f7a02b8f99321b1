#pragma once
// The generated table (see tools/unihan/gen_traditional_table.py); use traditional.hpp instead.
#include <cstddef>
#include <cstdint>

namespace qjv::traditional_table {

// A Simplified-only character and its one Traditional form, or 0 when Unihan names several.
struct Entry {
  uint32_t cp;
  uint32_t traditional;
};

extern const Entry kEntries[];  // sorted by code point
extern const size_t kEntryCount;

// Bit (cp - kFirstHan) is set when the character is in common use in Taiwan (CNS 11643 planes 1
// and 2), for cp in U+4E00..U+9FFF.
constexpr char32_t kFirstHan = 0x4E00, kLastHan = 0x9FFF;
extern const uint64_t kTaiwanCommon[(kLastHan - kFirstHan) / 64 + 1];

}  // namespace qjv::traditional_table
