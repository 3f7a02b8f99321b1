#pragma once
// What the operator corrected in a row, kept in the row itself (column `operator_edits`): for each
// column a saved edit changed, the value it held before the first such edit. A merge never
// overwrites those columns, and a later photo still finds the row by the person it was read as.
#include <map>
#include <string>

#include "qjv/columns.hpp"

namespace qjv {

// Column to its value before the operator's first edit; none for a row nobody edited (or whose
// record does not read).
std::map<std::string, std::string> operator_edits(const ResultRow& row);

// `updates` (what a save writes into `stored`, re-derived values included) with `operator_edits`
// set to the stored record plus every column the save changes for the first time.
ResultRow updates_recording_operator_edits(const ResultRow& stored, ResultRow updates);

// The row as recognition left it: each corrected column back at its value before the correction.
ResultRow as_recognised(const ResultRow& row);

}  // namespace qjv
