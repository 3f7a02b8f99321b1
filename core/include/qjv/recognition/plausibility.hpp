#pragma once
// Review flags for values that cannot be right: missing required fields, impossible or
// out-of-order dates, unknown sex, numbers that do not fit the document type, a photo that holds
// no document, a Chinese name on a passport that prints none.
#include <string>
#include <string_view>
#include <vector>

#include "qjv/columns.hpp"
#include "qjv/engine/engine.hpp"

namespace qjv {

// Today's local date as YYYYMMDD.
std::string local_date_key();

// The first rule a row breaks, in the order the checks run.
enum class FieldIssue {
  None,
  NoDocument,            // not one field of any document was read
  MissingField,          // a field the document always carries is empty
  InvalidDate,           // a date that is no calendar date
  DateOrder,             // issue after expiry, birth after issue or expiry
  ImpossibleDate,        // born in the future, valid for longer than any such document
  UnknownSex,            // neither M nor F
  SameNumber,            // one number read into both number fields
  IdChecksum,            // a Taiwan identity number whose check letter fails
  PermitNumber,          // a permit number that is not eight digits
  UnprintedChineseName,  // a Chinese name on a passport of a state that prints none
};

struct FieldReview {
  FieldIssue issue = FieldIssue::None;
  std::vector<std::string> fields;  // the column keys the operator should look at
};

// The key the page reads for each issue ("missing", "date_range", ...); empty for None.
std::string_view field_issue_key(FieldIssue issue);

// The checks of one document type against a row. Passports and permits get every check; rows of
// other types only those for a photo without any document field and for a row with neither an
// identity number nor a name in Latin letters. `today` is YYYYMMDD.
FieldReview review_fields(DocType type, const ResultRow& row, std::string_view today);

// The checks of the documents a stored row holds (its passport and permit fields or sources; a row
// with neither is checked as holding no document): the first issue found.
FieldReview review_stored_row(const ResultRow& row, std::string_view today);

// The document types whose fields or source photo a stored row holds, passport first.
std::vector<DocType> stored_document_types(const ResultRow& row);

// Sets `field_review` to "1" or removes it, from review_fields. `today` is a YYYYMMDD key (local
// date when omitted).
void check_field_plausibility(DocType type, ResultRow& row, std::string_view today);
void check_field_plausibility(DocType type, ResultRow& row);

// Adds `doc_type_review` = "1" when the numbers contradict the type; never removes it.
void check_document_numbers(DocType type, ResultRow& row);

// Trimmed text is exactly `n` ASCII digits.
bool is_n_digits(std::string_view text, size_t n);

}  // namespace qjv
