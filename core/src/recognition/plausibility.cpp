#include "recognition/plausibility.hpp"

#include <array>
#include <ctime>

#include <fmt/core.h>

#include "text/text_helpers.hpp"
#include "text/unicode.hpp"

namespace qjv {
namespace {

constexpr std::array<const char*, 5> kDateKeys = {
    col::DATE_OF_BIRTH, col::PASSPORT_ISSUE_DATE, col::PASSPORT_EXPIRY_DATE,
    col::TAIBAOZHENG_VALID_FROM, col::TAIBAOZHENG_VALID_UNTIL};

std::string trimmed(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : unicode::trim(it->second);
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

bool plausible(DocType type, const ResultRow& row, std::string_view today) {
  if (row.empty()) return false;
  const bool passport = type == DocType::Passport;
  const int year = year_of(today);

  static constexpr std::array<const char*, 5> kPassportRequired = {
      col::ENGLISH_NAME, col::DATE_OF_BIRTH, col::ID_NUMBER, col::PASSPORT_NUMBER,
      col::PASSPORT_EXPIRY_DATE};
  static constexpr std::array<const char*, 5> kPermitRequired = {
      col::CHINESE_NAME, col::ENGLISH_NAME, col::DATE_OF_BIRTH, col::TAIBAOZHENG_NUMBER,
      col::TAIBAOZHENG_VALID_UNTIL};
  for (const char* key : passport ? kPassportRequired : kPermitRequired)
    if (trimmed(row, key).empty()) return false;

  for (const char* key : kDateKeys) {
    const std::string value = trimmed(row, key);
    if (value.empty()) continue;
    const auto date = normalize_date(value, year);
    if (!date || !is_calendar_date(*date)) return false;
  }

  auto date_key = [&](const char* key) -> std::optional<std::string> {
    auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    return normalize_date(it->second, year);
  };
  const auto birth = date_key(col::DATE_OF_BIRTH);
  const auto issue = date_key(passport ? col::PASSPORT_ISSUE_DATE : col::TAIBAOZHENG_VALID_FROM);
  const auto expiry = date_key(passport ? col::PASSPORT_EXPIRY_DATE : col::TAIBAOZHENG_VALID_UNTIL);
  const auto now = today.empty() ? std::nullopt : std::optional<std::string>(today);
  auto in_order = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return !a || !b || *a <= *b;
  };
  if (!in_order(birth, now) || !in_order(issue, expiry) || !in_order(birth, issue) ||
      !in_order(birth, expiry))
    return false;

  if (auto it = row.find(col::SEX); it != row.end()) {
    const std::string sex = unicode::to_upper(unicode::trim(it->second));
    if (!sex.empty() && sex != "F" && sex != "M" && sex != "男" && sex != "女") return false;
  }

  if (passport) {
    const auto number = row.find(col::PASSPORT_NUMBER);
    const auto id = row.find(col::ID_NUMBER);
    const std::string number_key =
        date_key_or_cleaned(number == row.end() ? "" : number->second, year);
    if (!number_key.empty() &&
        number_key == date_key_or_cleaned(id == row.end() ? "" : id->second, year))
      return false;
    const std::string id_number = trimmed(row, col::ID_NUMBER);
    if (is_taiwan_id_format(id_number) && !taiwan_id_checksum_ok(id_number)) return false;
  } else if (!is_n_digits(trimmed(row, col::TAIBAOZHENG_NUMBER), 8)) {
    return false;
  }
  return true;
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

void check_field_plausibility(DocType type, ResultRow& row, std::string_view today) {
  if (type != DocType::Passport && type != DocType::Taibaozheng) return;
  if (plausible(type, row, today))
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
    flag = !is_n_digits(trimmed(row, col::PASSPORT_NUMBER), 9) &&
           !is_taiwan_id_format(trimmed(row, col::ID_NUMBER));
  }
  if (flag) row.insert_or_assign(col::DOC_TYPE_REVIEW, std::string(1, '1'));
}

}  // namespace qjv
