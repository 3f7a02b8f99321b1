/*
 * Shape tests and clean-up for single text lines, shared by the passport and permit rules. MRZ
 * lines have a strict test, where each character must fit, and a lenient one, which counts what is
 * left after dropping the rest. The name tests look only at length and character range, so callers
 * must keep labels out themselves.
 */
#include "engine/rules/line_shapes.hpp"

#include "text/unicode.hpp"

namespace qjv::rules {

namespace {

bool is_mrz_char(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'<';
}

}  // namespace

bool is_mrz_line(std::string_view line) {
  const std::u32string cps = unicode::to_u32(line);
  const std::u32string_view t = unicode::trim(std::u32string_view(cps));
  if (t.size() < 30) return false;
  for (char32_t c : t)
    if (!is_mrz_char(c)) return false;
  return true;
}

std::optional<size_t> find_mrz_line(const Lines& lines, size_t from) {
  for (size_t i = from; i < lines.size(); ++i)
    if (is_mrz_line(lines[i])) return i;
  return std::nullopt;
}

// Filtering by byte works on UTF-8 because the bytes of a non-ASCII character are all 0x80 or
// above and so never match.
std::string mrz_chars_only(std::string_view line) {
  const std::string upper = unicode::to_upper(unicode::trim(line));
  std::string out;
  for (char c : upper)
    if (is_mrz_char(static_cast<unsigned char>(c))) out += c;
  return out;
}

// A 44-character line with one space read inside it fails is_mrz_line but passes here, with 43
// characters left.
std::optional<size_t> next_mrz_like_line(const Lines& lines, size_t from) {
  for (size_t i = from; i < lines.size(); ++i)
    if (mrz_chars_only(lines[i]).size() >= 30) return i;
  return std::nullopt;
}

bool is_cjk_name_line(std::string_view line) {
  const std::u32string cps = unicode::to_u32(line);
  const std::u32string_view t = unicode::trim(std::u32string_view(cps));
  if (t.size() < 2 || t.size() > 4) return false;
  for (char32_t c : t)
    if (c < 0x3400 || c > 0x9FFF) return false;
  return true;
}

// "CHEN.MEI-LING" becomes "CHEN, MEI-LING". Only the first comma or full stop counts, and text
// with nothing on one side of it, such as "CHEN,", is returned just trimmed.
std::string normalize_english_name(std::string_view text) {
  const std::string t = unicode::trim(text);
  const size_t at = t.find_first_of(",.");
  if (at == std::string::npos) return t;
  const std::string left = unicode::trim_end(std::string_view(t).substr(0, at));
  const std::string right = unicode::trim_start(std::string_view(t).substr(at + 1));
  if (left.empty() || right.empty()) return t;
  return left + ", " + right;
}

// A single lower-case letter, digit or "<" rejects the line, which keeps MRZ name lines out.
std::optional<std::u32string> latin_name_shape(std::string_view line) {
  const std::u32string cps = unicode::to_u32(line);
  const std::u32string t(unicode::trim(std::u32string_view(cps)));
  if (t.empty() || t[0] < U'A' || t[0] > U'Z') return std::nullopt;
  for (char32_t c : t) {
    const bool ok = (c >= U'A' && c <= U'Z') || c == U' ' || c == U',' || c == U'-' || c == U'.' ||
                    c == U'\u00B7';
    if (!ok) return std::nullopt;
  }
  return t;
}

}  // namespace qjv::rules
