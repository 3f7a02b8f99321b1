#pragma once
// Unicode helpers: the one home for code points, white space and case mapping of UTF-8 text.
#include <string>
#include <string_view>
#include <vector>

namespace qjv::unicode {

// Decodes UTF-8 into code points; an invalid sequence becomes U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
std::string to_utf8(char32_t cp);

bool is_valid_utf8(std::string_view s);
// Number of code points (characters), not bytes.
size_t length(std::string_view utf8);

// Unicode White_Space property (includes U+3000 and U+00A0).
bool is_white_space(char32_t cp);
std::string trim(std::string_view utf8);
std::string trim_start(std::string_view utf8);
std::string trim_end(std::string_view utf8);
std::u32string_view trim(std::u32string_view cps);
// Trims ASCII white space only (space, \t, \n, \v, \f, \r), for protocol and file-format text
// whose other bytes are never looked at.
std::string_view trim_ascii(std::string_view s);

// Full Unicode upper-casing (ß -> SS), root locale.
std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);
// Upper-cases "a"-"z" only; every other byte stays as it is.
std::string ascii_upper(std::string_view utf8);

bool is_ascii_digit(char32_t cp);
// True for the empty text too.
bool all_ascii_digits(std::string_view s);
bool is_ascii_alpha(char32_t cp);
// CJK unified ideographs (basic block and extensions A-F) and compatibility ideographs.
bool is_han(char32_t cp);

}  // namespace qjv::unicode
