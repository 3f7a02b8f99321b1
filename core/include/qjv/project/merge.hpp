#pragma once
// Folds a newly recognised row into a project's rows: the first row of the same person (by its
// person key, or by the key it had before the operator corrected it) takes the new row's values
// where it has gaps, never in a column the operator corrected; with no such row the new row is
// appended.
#include <vector>

#include "qjv/columns.hpp"
#include "qjv/mrz/mrz_parser.hpp"

namespace qjv {

// Changes `rows` in place; the caller writes them (under the project's write lock).
void merge_row(std::vector<ResultRow>& rows, ResultRow new_row,
               int current_year = local_current_year());

}  // namespace qjv
