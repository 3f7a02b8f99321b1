/*
 * Builds the two 44-character lines from a Td3, computing the check digits from the padded fields
 * so that they agree with the text.
 */
#include "core/recognition/td3_support.hpp"

#include "mrz/mrz_parser.hpp"

namespace qjv::test {
namespace {

std::string padded(std::string s, size_t n) {
  for (char& c : s)
    if (c == ' ') c = '<';
  s.resize(n, '<');
  return s;
}

char check(const std::string& s) {
  return static_cast<char>('0' + mrz_check_value(s));
}

}  // namespace

std::string td3_line1(const Td3& d) {
  return padded("P<" + d.nationality + d.surname + "<<" + d.given, 44);
}

std::string td3_line2(const Td3& d) {
  const std::string doc = padded(d.document, 9);
  const std::string personal = padded(d.personal, 14);
  const bool no_personal = d.personal.empty();
  std::string line = doc + check(doc) + padded(d.nationality, 3) + d.birth + check(d.birth) +
                     d.sex + d.expiry + check(d.expiry) + personal +
                     (no_personal ? '<' : check(personal));
  // Covers the number, birth, expiry and personal fields with their check digits, skipping
  // nationality (10 to 12) and sex (20).
  const std::string composite = line.substr(0, 10) + line.substr(13, 7) + line.substr(21, 22);
  return line + check(composite);
}

std::string td3_line2_bad(const Td3& d) {
  std::string line = td3_line2(d);
  // Adding one, with 9 wrapping to 0, guarantees a different digit while the field check digits
  // still hold.
  line[43] = line[43] == '9' ? '0' : static_cast<char>(line[43] + 1);
  return line;
}

}  // namespace qjv::test
