#pragma once
// Review flags for values that cannot be right: missing required fields, impossible or
// out-of-order dates, unknown sex, numbers that do not fit the document type.
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "project/result_row.hpp"

namespace qjv {

// Today's local date as YYYYMMDD.
std::string local_date_key();

// Sets `field_review` to "1" or removes it. Only passports and permits are checked; rows of
// other types are left as they are. `today` is a YYYYMMDD key (local date when omitted).
void check_field_plausibility(DocType type, ResultRow& row, std::string_view today);
void check_field_plausibility(DocType type, ResultRow& row);

// Adds `doc_type_review` = "1" when the numbers contradict the type; never removes it.
void check_document_numbers(DocType type, ResultRow& row);

// Trimmed text is exactly `n` ASCII digits.
bool is_n_digits(std::string_view text, size_t n);

}  // namespace qjv
