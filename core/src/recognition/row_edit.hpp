#pragma once
// The values recognition derived from a row that an operator's edit may change.
#include "project/result_row.hpp"

namespace qjv {

// `updates` plus the re-derived `mrz_validated` (only for a stored "manual" or "false" when a
// number or date the MRZ covers was edited) and `name_review` ("1" or empty, always).
ResultRow updates_with_derived_values(const ResultRow& stored, ResultRow updates);

}  // namespace qjv
