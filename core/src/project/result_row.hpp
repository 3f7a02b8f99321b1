#pragma once
// A recognised document as stored in a project's table: column key to text.
#include <array>
#include <map>
#include <string>
#include <string_view>

namespace qjv {

using ResultRow = std::map<std::string, std::string>;

// The stored columns, in file order (also the order the merge visits them).
inline constexpr std::array<std::string_view, 25> RESULT_COLUMNS = {
    "row_id",
    "chinese_name",
    "english_name",
    "sex",
    "date_of_birth",
    "id_number",
    "passport_number",
    "passport_issue_date",
    "passport_expiry_date",
    "place_of_birth",
    "nationality",
    "taibaozheng_number",
    "taibaozheng_valid_from",
    "taibaozheng_valid_until",
    "taibaozheng_issue_count",
    "taibaozheng_issuing_place",
    "mrz_validated",
    "mrz_raw",
    "passport_source",
    "taibaozheng_source",
    "source_files",
    "name_review",
    "field_review",
    "doc_type_review",
    "field_corrected",
};

}  // namespace qjv
