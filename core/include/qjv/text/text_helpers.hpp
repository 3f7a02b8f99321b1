#pragma once
// Small text functions shared by the field rules and the rest of the system. Dates are compared
// everywhere as YYYYMMDD keys; these helpers make those keys.
#include <optional>
#include <string>
#include <string_view>

namespace qjv {

// The local date's year; 2026 when the clock cannot be read.
int local_current_year();

// Two-digit year (0-99) to four digits. A birth year never lies in the future; an expiry year
// stays in the current century unless that puts it more than 50 years in the past.
int mrz_birth_year(int yy, int current_year = local_current_year());
int mrz_expiry_year(int yy, int current_year = local_current_year());

// The YYYYMMDD key of a date written as "12 JAN 1990", "12-jan-90", "900112" or "19900112".
// Two-digit years are widened with the birth-year rule, so they never lie in the future.
std::optional<std::string> normalize_date(std::string_view text,
                                          int current_year = local_current_year());

// The date key when the text holds a date, else the text trimmed, upper-cased and stripped of
// space, "-", "/" and ".".
std::string date_key_or_cleaned(std::string_view text, int current_year = local_current_year());

// Trimmed and upper-cased: a letter, "1" or "2", then eight digits.
bool is_taiwan_id_format(std::string_view text);
// Trimmed and upper-cased: a letter and nine digits whose weighted sum is a multiple of 10.
// Does not restrict the first digit.
bool taiwan_id_checksum_ok(std::string_view text);
bool is_valid_taiwan_id(std::string_view text);

// Month 1-12 and a day that month can have; 29 February passes in every year.
bool month_day_in_range(int month, int day);

// Trimmed: exactly eight ASCII digits.
bool is_eight_digits(std::string_view text);

}  // namespace qjv
