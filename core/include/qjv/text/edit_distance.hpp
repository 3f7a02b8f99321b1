#pragma once
// Levenshtein distance over code points, for measuring what a reader got wrong.

#include <cstddef>
#include <string_view>

namespace qjv {

std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

}  // namespace qjv
