#pragma once
// Reading the two-line machine-readable zone of a passport (ICAO 9303 TD3: 2 x 44 characters).
// The current year is a parameter wherever a two-digit year is widened, so callers and tests
// decide which calendar applies; the defaults read the local clock.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "qjv/text/text_helpers.hpp"

namespace qjv {

struct MrzResult {
  // The two lines after white space removal; always present, even when unusable.
  std::array<std::string, 2> raw_lines;
  std::optional<std::string> document_number;
  std::optional<std::string> date_of_birth;   // YYYY.MM.DD
  std::optional<std::string> date_of_expiry;  // YYYY.MM.DD
  std::optional<std::string> sex;             // "M", "F" or "<" as it stands
  std::optional<std::string> nationality;     // three characters, fillers kept
  std::optional<std::string> surname;
  std::optional<std::string> given_names;
  std::optional<std::string> personal_number;
  // Every check digit and both dates are sound.
  bool valid = false;
};

enum class MrzYearRule { Birth, Expiry };

// Weighted 7-3-1 sum modulo 10; digits count 0-9, A-Z 10-35, anything else 0.
int mrz_check_value(std::string_view text);

std::string strip_char(std::string_view text, char c);

// "YYMMDD" to "YYYY.MM.DD" (month and day unchecked); nothing unless exactly six ASCII digits.
std::optional<std::string> format_mrz_date(std::string_view yymmdd, MrzYearRule rule,
                                           int current_year = local_current_year());

// Never fails: unusable lines give a result holding only raw_lines, with valid false.
MrzResult parse_td3_mrz(std::string_view line1, std::string_view line2,
                        int current_year = local_current_year());

}  // namespace qjv
