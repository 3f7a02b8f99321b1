/*
 * Turns dates in several written forms into YYYYMMDD keys, chooses the century for two-digit
 * years, and checks Taiwan identity numbers. Date text is first stripped of separators and then
 * matched by shape. The current year is passed in by the caller, so apart from local_current_year,
 * which reads the clock, results depend only on the arguments.
 */
#include "text/text_helpers.hpp"

#include <cstdint>
#include <ctime>

#include <fmt/core.h>

#include "text/unicode.hpp"

namespace qjv {

namespace {

struct MonthName {
  std::string_view name;
  std::string_view number;
};

constexpr MonthName kMonths[12] = {{"JAN", "01"}, {"FEB", "02"}, {"MAR", "03"}, {"APR", "04"},
                                   {"MAY", "05"}, {"JUN", "06"}, {"JUL", "07"}, {"AUG", "08"},
                                   {"SEP", "09"}, {"OCT", "10"}, {"NOV", "11"}, {"DEC", "12"}};

using unicode::all_ascii_digits;

// Trimmed, upper-cased, without space, "-", "/" and ".".
std::string clean(std::string_view text) {
  const std::string upper = unicode::to_upper(unicode::trim(text));
  std::string out;
  out.reserve(upper.size());
  for (char c : upper)
    if (c != ' ' && c != '-' && c != '/' && c != '.') out += c;
  return out;
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<uint32_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !all_ascii_digits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value stays small enough that the next
    // multiplication cannot wrap.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Expects day, month name, year: "05MAR1990" splits into 5, "03" and 1990 and gives "19900305".
// When any part does not fit, the search goes on with the next month name.
std::optional<std::string> from_month_name(const std::string& s, int current_year) {
  for (const auto& month : kMonths) {
    const size_t at = s.find(month.name);
    if (at == std::string::npos || at == 0) continue;
    const auto day = parse_unsigned(std::string_view(s).substr(0, at));
    if (!day || *day >= 32) continue;
    const std::string_view rest = std::string_view(s).substr(at + month.name.size());
    std::optional<uint32_t> year;
    if (rest.size() == 4) {
      const auto y = parse_unsigned(rest);
      if (y && *y >= 1900) year = y;
    } else if (rest.size() == 2) {
      if (const auto yy = parse_unsigned(rest))
        year = static_cast<uint32_t>(mrz_birth_year(static_cast<int>(*yy), current_year));
    }
    if (!year) continue;
    return fmt::format("{}{}{:02}", *year, month.number, *day);
  }
  return std::nullopt;
}

// A letter, then nine characters; empty when the shape does not hold.
std::u32string id_code_points(std::string_view text) {
  // Only trims and upper-cases; both callers test the length and the characters themselves.
  return unicode::to_u32(unicode::to_upper(unicode::trim(text)));
}

int taiwan_letter_code(char32_t letter) {
  // The position plus 10 is the letter's code. The order is not alphabetical at the end: H is 17
  // and J is 18, while W is 32, Z 33, I 34 and O 35.
  static constexpr std::string_view kOrder = "ABCDEFGHJKLMNPQRSTUVXYWZIO";
  const size_t at = kOrder.find(static_cast<char>(letter));
  return at == std::string_view::npos ? -1 : static_cast<int>(at) + 10;
}

}  // namespace

int local_current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The fixed year stands in when the clock or the conversion to local time fails, so callers get
  // a usable number.
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return 2026;
  const int year = local.tm_year + 1900;
  return year < 0 ? 2026 : year;
}

int mrz_birth_year(int yy, int current_year) {
  // The result is never after the current year: in 2025, 25 gives 2025 but 90 gives 2090 and so
  // becomes 1990.
  const int a = yy + (current_year / 100) * 100;
  return a > current_year ? a - 100 : a;
}

int mrz_expiry_year(int yy, int current_year) {
  // Moves to the next century only when the year lies more than 50 years back: in 2060, 05 becomes
  // 2105 while 10 stays 2010.
  const int a = yy + (current_year / 100) * 100;
  return a + 50 < current_year ? a + 100 : a;
}

std::optional<std::string> normalize_date(std::string_view text, int current_year) {
  const std::string s = clean(text);
  if (s.empty()) return std::nullopt;
  if (auto key = from_month_name(s, current_year)) return key;
  if (s.size() == 6 && all_ascii_digits(s)) {
    const int month = (s[2] - '0') * 10 + (s[3] - '0');
    const int day = (s[4] - '0') * 10 + (s[5] - '0');
    if (!month_day_in_range(month, day)) return std::nullopt;
    const int yy = (s[0] - '0') * 10 + (s[1] - '0');
    return std::to_string(mrz_birth_year(yy, current_year)) + s.substr(2);
  }
  // Taken as a finished key and returned unchanged, without the month and day test of the
  // six-digit form.
  if (s.size() == 8 && all_ascii_digits(s)) return s;
  return std::nullopt;
}

std::string date_key_or_cleaned(std::string_view text, int current_year) {
  if (auto key = normalize_date(text, current_year)) return *key;
  return clean(text);
}

bool is_taiwan_id_format(std::string_view text) {
  const std::u32string cps = id_code_points(text);
  if (cps.size() != 10 || cps[0] < U'A' || cps[0] > U'Z') return false;
  if (cps[1] != U'1' && cps[1] != U'2') return false;
  for (size_t i = 2; i < 10; ++i)
    if (!unicode::is_ascii_digit(cps[i])) return false;
  return true;
}

bool taiwan_id_checksum_ok(std::string_view text) {
  const std::u32string cps = id_code_points(text);
  if (cps.size() != 10 || cps[0] < U'A' || cps[0] > U'Z') return false;
  for (size_t i = 1; i < 10; ++i)
    if (!unicode::is_ascii_digit(cps[i])) return false;
  const int code = taiwan_letter_code(cps[0]);
  // The letter's two code digits weigh 1 and 9. For "A123456789" the code 10 adds 1 and the digits
  // add 129, so the sum is 130 and the number passes.
  int sum = (code / 10) * 1 + (code % 10) * 9;
  static constexpr int kWeights[9] = {8, 7, 6, 5, 4, 3, 2, 1, 1};
  for (size_t i = 0; i < 9; ++i)
    sum += static_cast<int>(cps[i + 1] - U'0') * kWeights[i];
  return sum % 10 == 0;
}

bool is_valid_taiwan_id(std::string_view text) {
  return is_taiwan_id_format(text) && taiwan_id_checksum_ok(text);
}

bool month_day_in_range(int month, int day) {
  // February allows 29 because no year is known here. The month is tested before it is used as an
  // index.
  static constexpr int kDaysPerMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 && day >= 1 && day <= kDaysPerMonth[month - 1];
}

bool is_eight_digits(std::string_view text) {
  const std::string t = unicode::trim(text);
  return t.size() == 8 && all_ascii_digits(t);
}

}  // namespace qjv
