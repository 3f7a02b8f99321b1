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

}  // namespace qjv::traditional_table
