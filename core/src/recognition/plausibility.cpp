#include "recognition/plausibility.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>

#include <fmt/core.h>

#include "recognition/mrz_reconciliation.hpp"
#include "text/text_helpers.hpp"
#include "text/unicode.hpp"

namespace qjv {
namespace {

constexpr std::array<const char*, 5> kDateKeys = {
    col::DATE_OF_BIRTH, col::PASSPORT_ISSUE_DATE, col::PASSPORT_EXPIRY_DATE,
    col::TAIBAOZHENG_VALID_FROM, col::TAIBAOZHENG_VALID_UNTIL};

// The columns not read from a document: the row's id, its photos, its verdicts and the record of
// what the operator corrected.
constexpr std::array<std::string_view, 10> kNotDocumentFields = {
    col::ROW_ID,          col::MRZ_VALIDATED, col::PASSPORT_SOURCE, col::TAIBAOZHENG_SOURCE,
    col::SOURCE_FILES,    col::NAME_REVIEW,   col::FIELD_REVIEW,    col::DOC_TYPE_REVIEW,
    col::FIELD_CORRECTED, col::OPERATOR_EDITS};

// A passport runs ten years at most and a permit five: an expiry further than this after the issue
// date, or after today, was misread (an MRZ year 98 taken as 2098 instead of 1998).
constexpr int kMaxValidityYears = 10;

// States whose passports print the holder's name in Chinese characters.
constexpr std::array<std::string_view, 4> kStatesPrintingChineseNames = {"TWN", "CHN", "HKG",
                                                                         "MAC"};

std::string trimmed(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : unicode::trim(it->second);
}

bool filled(const ResultRow& row, const char* key) {
  return !trimmed(row, key).empty();
}

int two_digits(std::string_view s, size_t at) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool is_calendar_date(const std::string& key) {
  if (key.size() != 8) return false;
  if (!unicode::all_ascii_digits(key)) return false;
  return month_day_in_range(two_digits(key, 4), two_digits(key, 6));
}

// The year of a YYYYMMDD key, for widening two-digit years against the same calendar.
int year_of(std::string_view today) {
  int year = 0;
  for (size_t i = 0; i < 4 && i < today.size(); ++i) {
    if (today[i] < '0' || today[i] > '9') return local_current_year();
    year = year * 10 + (today[i] - '0');
  }
  return today.size() >= 4 ? year : local_current_year();
}

// The same day `years` later, as a key that orders like one (29 February stays the 29th).
std::string years_later(const std::string& key, int years) {
  return fmt::format("{:04d}{}", year_of(key) + years, key.substr(4));
}

// Letters of a state code in the MRZ (fillers dropped), or empty when it holds anything else.
std::string state_code(std::string_view text) {
  std::string code;
  for (char c : text) {
    if (c == '<') continue;
    if (c < 'A' || c > 'Z') return {};
    code += c;
  }
  return code;
}

// The states a passport's MRZ names: the issuing state (line 1) and the nationality (line 2).
std::vector<std::string> passport_states(const ResultRow& row) {
  const std::string raw = trimmed(row, col::MRZ_RAW);
  const auto bar = raw.find('|');
  if (bar == std::string::npos) return {};
  const std::string_view line1 = std::string_view(raw).substr(0, bar);
  const std::string_view line2 = std::string_view(raw).substr(bar + 1);
  std::vector<std::string> states;
  if (line1.size() >= 5 && line1[0] == 'P') {
    if (auto s = state_code(line1.substr(2, 3)); !s.empty()) states.push_back(std::move(s));
  }
  if (line2.size() >= 13) {
    if (auto s = state_code(line2.substr(10, 3)); !s.empty()) states.push_back(std::move(s));
  }
  return states;
}

// A passport known to be another state's: its MRZ names states, none of them Taiwan.
bool foreign_passport(const ResultRow& row) {
  const auto states = passport_states(row);
  if (states.empty()) return false;
  for (const auto& s : states)
    if (s == "TWN") return false;
  return true;
}

bool prints_chinese_name(const ResultRow& row) {
  const auto states = passport_states(row);
  if (states.empty()) return true;
  for (const auto& s : states)
    for (std::string_view printing : kStatesPrintingChineseNames)
      if (s == printing) return true;
  return false;
}

FieldReview issue(FieldIssue what, std::vector<std::string> fields) {
  return FieldReview{what, std::move(fields)};
}

bool no_document_field(const ResultRow& row) {
  for (std::string_view key : RESULT_COLUMNS) {
    if (std::find(kNotDocumentFields.begin(), kNotDocumentFields.end(), key) !=
        kNotDocumentFields.end())
      continue;
    if (filled(row, std::string(key).c_str())) return false;
  }
  return true;
}

bool latin_name(const ResultRow& row) {
  for (char32_t c : unicode::to_u32(trimmed(row, col::ENGLISH_NAME)))
    if (unicode::is_ascii_alpha(c)) return true;
  return false;
}

// The identity number is required of a Taiwan passport, whose MRZ carries it. A passport whose
// MRZ passed holds what the MRZ holds (a national without household registration has none), and
// another state's passport has no such number.
bool id_number_required(const ResultRow& row) {
  return trimmed(row, col::MRZ_VALIDATED) != "true" && !foreign_passport(row);
}

FieldReview review_document(DocType type, const ResultRow& row, std::string_view today) {
  if (row.empty() || no_document_field(row)) return issue(FieldIssue::NoDocument, {});
  const bool passport = type == DocType::Passport;
  const int year = year_of(today);

  std::vector<std::string> missing;
  if (passport) {
    for (const char* key : {col::ENGLISH_NAME, col::DATE_OF_BIRTH, col::ID_NUMBER,
                            col::PASSPORT_NUMBER, col::PASSPORT_EXPIRY_DATE}) {
      if (key == std::string_view(col::ID_NUMBER) && !id_number_required(row)) continue;
      if (!filled(row, key)) missing.emplace_back(key);
    }
  } else {
    for (const char* key : {col::CHINESE_NAME, col::ENGLISH_NAME, col::DATE_OF_BIRTH,
                            col::TAIBAOZHENG_NUMBER, col::TAIBAOZHENG_VALID_UNTIL}) {
      if (!filled(row, key)) missing.emplace_back(key);
    }
  }
  if (!missing.empty()) return issue(FieldIssue::MissingField, std::move(missing));

  for (const char* key : kDateKeys) {
    const std::string value = trimmed(row, key);
    if (value.empty()) continue;
    const auto date = normalize_date(value, year);
    if (!date || !is_calendar_date(*date)) return issue(FieldIssue::InvalidDate, {key});
  }

  auto date_key = [&](const char* key) -> std::optional<std::string> {
    auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    return normalize_date(it->second, year);
  };
  const char* issue_key = passport ? col::PASSPORT_ISSUE_DATE : col::TAIBAOZHENG_VALID_FROM;
  const char* expiry_key = passport ? col::PASSPORT_EXPIRY_DATE : col::TAIBAOZHENG_VALID_UNTIL;
  const auto birth = date_key(col::DATE_OF_BIRTH);
  const auto issued = date_key(issue_key);
  const auto expiry = date_key(expiry_key);
  const auto now = today.empty() ? std::nullopt : std::optional<std::string>(today);
  auto after = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && *a > *b;
  };
  if (after(birth, now)) return issue(FieldIssue::ImpossibleDate, {col::DATE_OF_BIRTH});
  if (after(issued, expiry)) return issue(FieldIssue::DateOrder, {issue_key, expiry_key});
  if (after(birth, issued)) return issue(FieldIssue::DateOrder, {col::DATE_OF_BIRTH, issue_key});
  if (after(birth, expiry)) return issue(FieldIssue::DateOrder, {col::DATE_OF_BIRTH, expiry_key});
  if (expiry && ((issued && *expiry > years_later(*issued, kMaxValidityYears)) ||
                 (now && *expiry > years_later(*now, kMaxValidityYears)))) {
    return issue(FieldIssue::ImpossibleDate, {expiry_key});
  }

  if (auto it = row.find(col::SEX); it != row.end()) {
    const std::string sex = unicode::to_upper(unicode::trim(it->second));
    if (!sex.empty() && sex != "F" && sex != "M" && sex != "男" && sex != "女")
      return issue(FieldIssue::UnknownSex, {col::SEX});
  }

  if (passport) {
    const std::string number_key = date_key_or_cleaned(trimmed(row, col::PASSPORT_NUMBER), year);
    if (!number_key.empty() &&
        number_key == date_key_or_cleaned(trimmed(row, col::ID_NUMBER), year))
      return issue(FieldIssue::SameNumber, {col::PASSPORT_NUMBER, col::ID_NUMBER});
    const std::string id_number = trimmed(row, col::ID_NUMBER);
    if (is_taiwan_id_format(id_number) && !taiwan_id_checksum_ok(id_number))
      return issue(FieldIssue::IdChecksum, {col::ID_NUMBER});
    // A permit of the same person, merged into the row, prints the Chinese name.
    if (filled(row, col::CHINESE_NAME) && !filled(row, col::TAIBAOZHENG_SOURCE) &&
        !filled(row, col::TAIBAOZHENG_NUMBER) && !prints_chinese_name(row))
      return issue(FieldIssue::UnprintedChineseName, {col::CHINESE_NAME});
  } else if (!is_n_digits(trimmed(row, col::TAIBAOZHENG_NUMBER), 8)) {
    return issue(FieldIssue::PermitNumber, {col::TAIBAOZHENG_NUMBER});
  }
  return {};
}

}  // namespace

bool is_n_digits(std::string_view text, size_t n) {
  const std::string t = unicode::trim(text);
  if (t.size() != n) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string local_date_key() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  if (std::strftime(buf, sizeof buf, "%Y%m%d", &local) == 0) return {};
  return buf;
}

std::string_view field_issue_key(FieldIssue issue) {
  switch (issue) {
    case FieldIssue::None:
      return "";
    case FieldIssue::NoDocument:
      return "no_document";
    case FieldIssue::MissingField:
      return "missing";
    case FieldIssue::InvalidDate:
      return "date_invalid";
    case FieldIssue::DateOrder:
      return "date_order";
    case FieldIssue::ImpossibleDate:
      return "date_range";
    case FieldIssue::UnknownSex:
      return "sex";
    case FieldIssue::SameNumber:
      return "same_number";
    case FieldIssue::IdChecksum:
      return "id_checksum";
    case FieldIssue::PermitNumber:
      return "permit_number";
    case FieldIssue::UnprintedChineseName:
      return "unprinted_chinese_name";
  }
  return "";
}

FieldReview review_fields(DocType type, const ResultRow& row, std::string_view today) {
  if (type == DocType::Passport || type == DocType::Taibaozheng)
    return review_document(type, row, today);
  if (no_document_field(row)) return issue(FieldIssue::NoDocument, {});
  // Without a number or a name in Latin letters the row names no one the operator could look up,
  // however much else was read (a Chinese name made up from a title, a date).
  if (!filled(row, col::ID_NUMBER) && !latin_name(row))
    return issue(FieldIssue::MissingField, {col::ID_NUMBER});
  return {};
}

std::vector<DocType> stored_document_types(const ResultRow& row) {
  std::vector<DocType> types;
  if (filled(row, col::PASSPORT_NUMBER) || filled(row, col::PASSPORT_EXPIRY_DATE) ||
      filled(row, col::PASSPORT_SOURCE))
    types.push_back(DocType::Passport);
  if (filled(row, col::TAIBAOZHENG_NUMBER) || filled(row, col::TAIBAOZHENG_VALID_UNTIL) ||
      filled(row, col::TAIBAOZHENG_SOURCE))
    types.push_back(DocType::Taibaozheng);
  return types;
}

FieldReview review_stored_row(const ResultRow& row, std::string_view today) {
  const auto types = stored_document_types(row);
  if (types.empty()) return review_fields(DocType::Unrecognized, row, today);
  for (DocType type : types) {
    auto found = review_fields(type, row, today);
    if (found.issue != FieldIssue::None) return found;
  }
  return {};
}

void check_field_plausibility(DocType type, ResultRow& row, std::string_view today) {
  if (review_fields(type, row, today).issue == FieldIssue::None)
    row.erase(col::FIELD_REVIEW);
  else
    row.insert_or_assign(col::FIELD_REVIEW, std::string(1, '1'));
}

void check_field_plausibility(DocType type, ResultRow& row) {
  check_field_plausibility(type, row, local_date_key());
}

void check_document_numbers(DocType type, ResultRow& row) {
  bool flag = false;
  if (type == DocType::Taibaozheng) {
    const std::string number = trimmed(row, col::TAIBAOZHENG_NUMBER);
    flag =
        !row.empty() && !number.empty() && (is_n_digits(number, 9) || is_taiwan_id_format(number));
  } else if (type == DocType::Passport) {
    const std::string mrz = row.count(col::MRZ_VALIDATED) ? row.at(col::MRZ_VALIDATED) : "";
    if (mrz == "true" || mrz == "manual") return;
    // Another state's passport number has its own form: its shape says nothing of a permit.
    if (foreign_passport(row)) return;
    flag = !is_n_digits(trimmed(row, col::PASSPORT_NUMBER), 9) &&
           !is_taiwan_id_format(trimmed(row, col::ID_NUMBER));
  }
  if (flag) row.insert_or_assign(col::DOC_TYPE_REVIEW, std::string(1, '1'));
}

}  // namespace qjv
