#pragma once
// The values recognition derived from a row that an operator's edit may change.
#include "qjv/columns.hpp"

namespace qjv {

// `updates` plus the re-derived `mrz_validated` (only for a stored "manual" or "false" when a
// number or date the MRZ covers was edited; "manual" comes with `field_corrected` =
// kOperatorEdited), `field_review` (cleared only when the stored row had
// "1", the updates do not set it, and the edited row now passes the field checks of each
// document it holds) and `name_review` ("1" or empty, always).
ResultRow updates_with_derived_values(const ResultRow& stored, ResultRow updates);

// The `field_corrected` note of a row whose MRZ numbers an operator's edit made agree
// (`mrz_validated` re-derived as "manual"), set with that update.
inline constexpr const char* kOperatorEdited = "operator_edited";

}  // namespace qjv
