#include "project/person_key.hpp"

#include "text/text_helpers.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace {

std::string value_of(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

std::string normalized_name(const std::string& raw) {
  std::u32string upper = unicode::to_u32(unicode::to_upper(unicode::trim(raw)));
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : upper) {
    if (c == U',' || c == U'-' || c == U'.' || unicode::is_white_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(U' ');
    pending_blank = false;
    out.push_back(c);
  }
  return unicode::to_utf8(out);
}

std::string normalized_sex(const std::string& raw) {
  const std::string s = unicode::trim(raw);
  if (s == "M" || s == "m" || s == "male" || s == "Male" || s == "MALE" || s == "男") return "M";
  if (s == "F" || s == "f" || s == "female" || s == "Female" || s == "FEMALE" || s == "女") {
    return "F";
  }
  return unicode::to_upper(s);
}

}  // namespace

PersonKey person_key(const ResultRow& row, int current_year) {
  PersonKey key;
  key.name = normalized_name(value_of(row, col::ENGLISH_NAME));
  const std::string dob = value_of(row, col::DATE_OF_BIRTH);
  if (auto date = normalize_date(dob, current_year)) {
    key.birth_date = *date;
  } else {
    key.birth_date = unicode::to_upper(unicode::trim(dob));
  }
  key.sex = normalized_sex(value_of(row, col::SEX));
  return key;
}

}  // namespace qjv
