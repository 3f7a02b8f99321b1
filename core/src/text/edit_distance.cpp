/*
 * Counts the fewest single-character insertions, deletions and substitutions between two strings,
 * keeping two table rows.
 */
#include "text/edit_distance.hpp"

#include <algorithm>
#include <vector>

namespace qjv {

std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(prev, cur);
  }
  // Holds the last finished row, or the initial one when a is empty.
  return prev[b.size()];
}

}  // namespace qjv
