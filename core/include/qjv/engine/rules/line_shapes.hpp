#pragma once
// Shapes of recognised text lines shared by the classification and the field rules. Lengths are
// counted in characters, and white space is Unicode white space (recognised text carries U+3000).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qjv::rules {

using Lines = std::vector<std::string>;

// Trimmed, at least 30 characters, only "A"-"Z", "0"-"9" and "<".
bool is_mrz_line(std::string_view line);
// Index of the first line at or after `from` that is_mrz_line accepts.
std::optional<size_t> find_mrz_line(const Lines& lines, size_t from = 0);

// Trimmed, upper-cased, and stripped of everything but "A"-"Z", "0"-"9" and "<".
std::string mrz_chars_only(std::string_view line);
// Index of the first line at or after `from` whose mrz_chars_only form has 30 characters or more.
std::optional<size_t> next_mrz_like_line(const Lines& lines, size_t from = 0);

// Trimmed: two to four characters, each in U+3400..U+9FFF.
bool is_cjk_name_line(std::string_view line);

// Trimmed; "CHEN,MEI LING" and "CHEN. MEI LING" both become "CHEN, MEI LING".
std::string normalize_english_name(std::string_view text);

// Trimmed line that starts with "A"-"Z" and holds only "A"-"Z", " ", ",", "-", "." and U+00B7;
// the trimmed code points, or nothing.
std::optional<std::u32string> latin_name_shape(std::string_view line);

}  // namespace qjv::rules
