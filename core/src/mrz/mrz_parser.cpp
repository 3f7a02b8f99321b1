/*
 * Cuts the two lines of a passport's machine-readable zone into fields and decides whether they
 * agree with their check digits. parse_td3_mrz strips blanks from both lines and stops there, with
 * only raw_lines filled, unless each has the 44-character shape. Past that point fields are filled
 * in even when a check fails, so `valid` has to be consulted separately.
 */
#include "mrz/mrz_parser.hpp"

#include "text/text_helpers.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace {

bool is_digit(char c) {
  return unicode::is_ascii_digit(static_cast<unsigned char>(c));
}
using unicode::all_ascii_digits;

std::string normalize_line(std::string_view line) {
  return strip_char(unicode::trim(line), ' ');
}

bool has_td3_shape(const std::string& line) {
  // The later fixed offsets, up to v[43], depend on this length.
  if (line.size() != 44) return false;
  for (char c : line)
    if (!(is_digit(c) || (c >= 'A' && c <= 'Z') || c == '<')) return false;
  return true;
}

std::string filler_to_space_trimmed(std::string_view part) {
  std::string s(part);
  for (char& c : s)
    if (c == '<') c = ' ';
  return unicode::trim(s);
}

bool check_digit_ok(std::string_view field, char check) {
  return is_digit(check) && check - '0' == mrz_check_value(field);
}

bool plausible_date(std::string_view yymmdd) {
  if (yymmdd.size() != 6 || !all_ascii_digits(yymmdd)) return false;
  const int month = (yymmdd[2] - '0') * 10 + (yymmdd[3] - '0');
  const int day = (yymmdd[4] - '0') * 10 + (yymmdd[5] - '0');
  return month_day_in_range(month, day);
}

}  // namespace

// Digits count at face value, letters as A=10 to Z=35, anything else as 0, under repeating weights
// 7, 3, 1. "AB2" gives 70 + 33 + 2 = 105, so 5. Only the last digit of the sum counts, so G (16)
// and 6 are interchangeable.
int mrz_check_value(std::string_view text) {
  static constexpr int kWeights[3] = {7, 3, 1};
  int sum = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v = 0;
    if (is_digit(c))
      v = c - '0';
    else if (c >= 'A' && c <= 'Z')
      v = c - 'A' + 10;
    sum += v * kWeights[i % 3];
  }
  return sum % 10;
}

std::string strip_char(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text)
    if (ch != c) out += ch;
  return out;
}

std::optional<std::string> format_mrz_date(std::string_view yymmdd, MrzYearRule rule,
                                           int current_year) {
  // Only the form is checked here; month and day ranges are left to plausible_date.
  if (yymmdd.size() != 6 || !all_ascii_digits(yymmdd)) return std::nullopt;
  const int yy = (yymmdd[0] - '0') * 10 + (yymmdd[1] - '0');
  const int year = rule == MrzYearRule::Birth ? mrz_birth_year(yy, current_year)
                                              : mrz_expiry_year(yy, current_year);
  return std::to_string(year) + "." + std::string(yymmdd.substr(2, 2)) + "." +
         std::string(yymmdd.substr(4, 2));
}

MrzResult parse_td3_mrz(std::string_view line1, std::string_view line2, int current_year) {
  MrzResult r;
  r.raw_lines = {normalize_line(line1), normalize_line(line2)};
  const std::string& l1 = r.raw_lines[0];
  const std::string& l2 = r.raw_lines[1];
  if (!has_td3_shape(l1) || !has_td3_shape(l2)) return r;

  const std::string_view names = std::string_view(l1).substr(5);
  const size_t split = names.find("<<");
  // Without "<<", `split` is npos and the whole rest becomes the surname. "DOE<<JANE<ANN<<<" gives
  // "DOE" and "JANE ANN".
  r.surname = filler_to_space_trimmed(names.substr(0, split));
  if (split != std::string_view::npos)
    r.given_names = filler_to_space_trimmed(names.substr(split + 2));

  // This view and the references above point into r.raw_lines, which must stay unchanged while
  // they are in use.
  const std::string_view v(l2);
  r.document_number = strip_char(v.substr(0, 9), '<');
  r.nationality = std::string(v.substr(10, 3));
  r.date_of_birth = format_mrz_date(v.substr(13, 6), MrzYearRule::Birth, current_year);
  r.sex = std::string(v.substr(20, 1));
  r.date_of_expiry = format_mrz_date(v.substr(21, 6), MrzYearRule::Expiry, current_year);
  const std::string personal = unicode::trim(strip_char(v.substr(28, 14), '<'));
  if (!personal.empty()) r.personal_number = personal;

  // An all-filler personal number may carry '<' as its check character. It also passes with '0',
  // as fillers add nothing to the sum.
  const bool personal_ok =
      (v[42] == '<' && v.substr(28, 14).find_first_not_of('<') == std::string_view::npos) ||
      check_digit_ok(v.substr(28, 14), v[42]);
  // Joins positions 0-9, 13-19 and 21-42, check digits included. Nationality (10-12) and sex (20)
  // are left out, so a misread there does not affect `valid`.
  const std::string composite =
      std::string(v.substr(0, 10)) + std::string(v.substr(13, 7)) + std::string(v.substr(21, 22));
  r.valid = check_digit_ok(v.substr(0, 9), v[9]) && check_digit_ok(v.substr(13, 6), v[19]) &&
            check_digit_ok(v.substr(21, 6), v[27]) && personal_ok &&
            check_digit_ok(composite, v[43]) && plausible_date(v.substr(13, 6)) &&
            plausible_date(v.substr(21, 6));
  return r;
}

}  // namespace qjv
