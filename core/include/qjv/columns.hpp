#pragma once
// The result table's columns: a recognised document as column key to text, the keys the engine,
// recognition and the project store share, and the stored columns in file order.
#include <array>
#include <map>
#include <string>
#include <string_view>

namespace qjv {

using ResultRow = std::map<std::string, std::string>;

// The keys of the stored columns. The page names the ones it shows in its own field schema
// (frontend/js/util.js); tests/ui/columns.test.mjs keeps those among these.
namespace col {
inline constexpr char ROW_ID[] = "row_id";
inline constexpr char CHINESE_NAME[] = "chinese_name";
inline constexpr char ENGLISH_NAME[] = "english_name";
inline constexpr char SEX[] = "sex";
inline constexpr char DATE_OF_BIRTH[] = "date_of_birth";
inline constexpr char ID_NUMBER[] = "id_number";
inline constexpr char PASSPORT_NUMBER[] = "passport_number";
inline constexpr char PASSPORT_ISSUE_DATE[] = "passport_issue_date";
inline constexpr char PASSPORT_EXPIRY_DATE[] = "passport_expiry_date";
inline constexpr char PLACE_OF_BIRTH[] = "place_of_birth";
inline constexpr char NATIONALITY[] = "nationality";
inline constexpr char TAIBAOZHENG_NUMBER[] = "taibaozheng_number";
inline constexpr char TAIBAOZHENG_VALID_FROM[] = "taibaozheng_valid_from";
inline constexpr char TAIBAOZHENG_VALID_UNTIL[] = "taibaozheng_valid_until";
inline constexpr char TAIBAOZHENG_ISSUE_COUNT[] = "taibaozheng_issue_count";
inline constexpr char TAIBAOZHENG_ISSUING_PLACE[] = "taibaozheng_issuing_place";
inline constexpr char MRZ_VALIDATED[] = "mrz_validated";
inline constexpr char MRZ_RAW[] = "mrz_raw";
inline constexpr char PASSPORT_SOURCE[] = "passport_source";
inline constexpr char TAIBAOZHENG_SOURCE[] = "taibaozheng_source";
inline constexpr char SOURCE_FILES[] = "source_files";
inline constexpr char NAME_REVIEW[] = "name_review";
inline constexpr char FIELD_REVIEW[] = "field_review";
inline constexpr char DOC_TYPE_REVIEW[] = "doc_type_review";
inline constexpr char FIELD_CORRECTED[] = "field_corrected";
inline constexpr char OPERATOR_EDITS[] = "operator_edits";
}  // namespace col

// The stored columns, in file order (also the order the merge visits them).
inline constexpr std::array<std::string_view, 26> RESULT_COLUMNS = {
    col::ROW_ID,
    col::CHINESE_NAME,
    col::ENGLISH_NAME,
    col::SEX,
    col::DATE_OF_BIRTH,
    col::ID_NUMBER,
    col::PASSPORT_NUMBER,
    col::PASSPORT_ISSUE_DATE,
    col::PASSPORT_EXPIRY_DATE,
    col::PLACE_OF_BIRTH,
    col::NATIONALITY,
    col::TAIBAOZHENG_NUMBER,
    col::TAIBAOZHENG_VALID_FROM,
    col::TAIBAOZHENG_VALID_UNTIL,
    col::TAIBAOZHENG_ISSUE_COUNT,
    col::TAIBAOZHENG_ISSUING_PLACE,
    col::MRZ_VALIDATED,
    col::MRZ_RAW,
    col::PASSPORT_SOURCE,
    col::TAIBAOZHENG_SOURCE,
    col::SOURCE_FILES,
    col::NAME_REVIEW,
    col::FIELD_REVIEW,
    col::DOC_TYPE_REVIEW,
    col::FIELD_CORRECTED,
    // The operator's corrections (operator_edits.hpp): a column older tables lack, read as empty.
    col::OPERATOR_EDITS,
};

}  // namespace qjv
