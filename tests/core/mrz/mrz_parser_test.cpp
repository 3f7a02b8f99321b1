#include "mrz/mrz_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qjv {
namespace {

// A fixed current year keeps the century rules, and so the expected dates, independent of the day
// the tests run.
constexpr int kYear = 2026;

// The ICAO 9303 TD3 specimen data page.
const std::string kSpecimen1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
// Positions counted from 0: number 0-8, check 9, nationality 10-12, birth 13-18, check 19, sex 20,
// expiry 21-26, check 27, personal number 28-41, check 42, composite check 43.
const std::string kSpecimen2 = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";

// Text longer than n is cut, not rejected, so an overlong value in a test would be shortened
// without notice.
std::string pad(std::string_view s, size_t n = 44) {
  std::string out(s);
  out.resize(n, '<');
  return out;
}

// A character's check-digit value modulo 10.
int weight_class(char c) {
  // Characters with equal results are interchangeable under the checksum: "B" is worth 11 and so
  // falls together with "1", while "A", "K", "U" and "<" give 0.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return (c - 'A' + 10) % 10;
  return 0;
}

// Relies on the check value lying between 0 and 9; anything else would give a character that isn't
// a digit.
char check_char(const std::string& s) {
  return static_cast<char>('0' + mrz_check_value(s));
}

// Line 2 with every check digit computed.
std::string make_line2(const std::string& number, const std::string& nationality,
                       const std::string& birth, char sex, const std::string& expiry,
                       const std::string& personal) {
  // Only the number and the personal number are padded. Nationality must have 3 characters and
  // each date 6, or all later positions shift.
  const std::string num = pad(number, 9);
  const std::string pers = pad(personal, 14);
  std::string l = num + check_char(num) + nationality + birth + check_char(birth) + sex + expiry +
                  check_char(expiry) + pers + (personal.empty() ? '<' : check_char(pers));
  // Covers 0-9, 13-19 and 21-42, that is 10 + 7 + 22 = 39 characters. Nationality and sex are left
  // out.
  const std::string composite = l.substr(0, 10) + l.substr(13, 7) + l.substr(21, 22);
  return l + check_char(composite);
}

TEST(MrzCheckDigit, SpecimenFields) {
  EXPECT_EQ(mrz_check_value("L898902C3"), 6);
  EXPECT_EQ(mrz_check_value("740812"), 2);
  // The weights 7, 3, 1 repeat: 1*7 + 2*3 + 0*1 + 4*7 + 1*3 + 5*1 = 49, and the last digit, 9, is
  // the check value.
  EXPECT_EQ(mrz_check_value("120415"), 9);
  EXPECT_EQ(mrz_check_value("ZE184226B<<<<<"), 1);
  EXPECT_EQ(mrz_check_value("<<<<<<<<<<<<<<"), 0);
  EXPECT_EQ(mrz_check_value(""), 0);
}

TEST(MrzParser, IcaoSpecimen) {
  const MrzResult r = parse_td3_mrz(kSpecimen1, kSpecimen2, kYear);
  // The document expired in 2012 and kYear is 2026: valid speaks of shape, check digits and
  // plausible dates, not of whether the document is still in force.
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.raw_lines[0], kSpecimen1);
  EXPECT_EQ(r.raw_lines[1], kSpecimen2);
  EXPECT_EQ(r.document_number, "L898902C3");
  EXPECT_EQ(r.nationality, "UTO");
  EXPECT_EQ(r.date_of_birth, "1974.08.12");
  EXPECT_EQ(r.sex, "F");
  EXPECT_EQ(r.date_of_expiry, "2012.04.15");
  EXPECT_EQ(r.surname, "ERIKSSON");
  EXPECT_EQ(r.given_names, "ANNA MARIA");
  EXPECT_EQ(r.personal_number, "ZE184226B");
}

TEST(MrzParser, SpacesAndSurroundingWhiteSpaceAreIgnored) {
  const std::string l1 = "  P<UTOERIKSSON << ANNA<MARIA<<<<<<<<<<<<<<<<<<< \t";
  // The first character is an ideographic space, so more than ASCII white space has to go. The raw
  // lines checked below are the cleaned ones.
  const std::string l2 = "\u3000L898902C3 6UTO 7408122 F1204159 ZE184226B<<<<<10\n";
  const MrzResult r = parse_td3_mrz(l1, l2, kYear);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.raw_lines[0], kSpecimen1);
  EXPECT_EQ(r.raw_lines[1], kSpecimen2);
  EXPECT_EQ(r.given_names, "ANNA MARIA");
}

TEST(MrzParser, BadShapeGivesOnlyRawLines) {
  // Lengths of 43 and 45, lower-case letters, a hyphen and a non-ASCII letter each break the
  // shape. The line with the accented letter still has 44 characters, but more bytes in UTF-8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kSpecimen1.substr(0, 43), kSpecimen2},
      {kSpecimen1, kSpecimen2 + "<"},
      {kSpecimen1, kSpecimen2.substr(0, 43)},
      {"P<UTOEriksson<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<", kSpecimen2},
      {kSpecimen1, "L898902C36UTO7408122F1204159ZE184226B<<<<-10"},
      {kSpecimen1, "L898902C36UTO7408122F1204159ZE184226B<<<<\u00c910"},
      {"", ""},
  };
  for (const auto& [l1, l2] : cases) {
    const MrzResult r = parse_td3_mrz(l1, l2, kYear);
    EXPECT_FALSE(r.valid) << l1 << " / " << l2;
    // All fields must be absent, not merely empty, so a caller can't mistake part of a misread
    // line for data.
    EXPECT_FALSE(r.document_number || r.date_of_birth || r.date_of_expiry || r.sex ||
                 r.nationality || r.surname || r.given_names || r.personal_number)
        << l1 << " / " << l2;
    EXPECT_EQ(r.raw_lines[1], l2);
  }
}

TEST(MrzParser, YearRules) {
  struct Case {
    int yy;
    int birth;
    int expiry;
  };
  // With 2026 as the current year, a birth in "26" is this year and stays, while "27" would lie in
  // the future and becomes 1927. An expiry in "27" may lie ahead and stays 2027.
  for (const Case& c : std::vector<Case>{{26, 2026, 2026},
                                         {27, 1927, 2027},
                                         {75, 1975, 2075},
                                         {12, 2012, 2012},
                                         {0, 2000, 2000},
                                         {99, 1999, 2099}}) {
    EXPECT_EQ(mrz_birth_year(c.yy, kYear), c.birth) << c.yy;
    EXPECT_EQ(mrz_expiry_year(c.yy, kYear), c.expiry) << c.yy;
  }
  // Expiry moves to the next century only when otherwise more than 50 years past.
  EXPECT_EQ(mrz_expiry_year(75, 2026), 2075);
  // These two lines fix the boundary: 2010 is 51 years before 2061 and moves to 2110, while 2011
  // is exactly 50 years before and stays.
  EXPECT_EQ(mrz_expiry_year(10, 2061), 2110);
  EXPECT_EQ(mrz_expiry_year(11, 2061), 2011);
  // Just after a change of century, 2105 would lie in the future, so the birth falls back to 2005.
  EXPECT_EQ(mrz_birth_year(5, 2101), 2005);
  // This depends on the machine's clock, so only a lower bound can be checked.
  EXPECT_GE(local_current_year(), 2024);
}

TEST(MrzParser, FormatDate) {
  EXPECT_EQ(format_mrz_date("260101", MrzYearRule::Birth, kYear), "2026.01.01");
  EXPECT_EQ(format_mrz_date("270101", MrzYearRule::Birth, kYear), "1927.01.01");
  EXPECT_EQ(format_mrz_date("750101", MrzYearRule::Expiry, kYear), "2075.01.01");
  EXPECT_EQ(format_mrz_date("120415", MrzYearRule::Expiry, kYear), "2012.04.15");
  // Formatting doesn't check the calendar: month 13 and day 99 pass through. Only a wrong length
  // or a character that isn't a digit, such as the letter O below, gives no date.
  EXPECT_EQ(format_mrz_date("991399", MrzYearRule::Birth, kYear), "1999.13.99");
  EXPECT_EQ(format_mrz_date("12041", MrzYearRule::Birth, kYear), std::nullopt);
  EXPECT_EQ(format_mrz_date("12O415", MrzYearRule::Birth, kYear), std::nullopt);
}

TEST(MrzParser, DatesAreFormattedButImplausibleOnesInvalidate) {
  struct Case {
    std::string birth, expiry;
    bool valid;
  };
  // 2001 was not a leap year, yet "010229" is accepted: the day is checked against the longest
  // form of the month. 30 February, 31 April and day 0 fail.
  const std::vector<Case> cases = {
      {"991399", "300101", false},  // month 13
      {"000229", "300101", true},   // 29 February in any year
      {"010229", "300101", true},  {"900230", "300101", false},
      {"900431", "300101", false}, {"900100", "300101", false},  // day 0
      {"900101", "301301", false}, {"900101", "300431", false},
  };
  for (const Case& c : cases) {
    // make_line2 gives these dates correct check digits, so an invalid result can come only from
    // the date itself.
    const MrzResult r = parse_td3_mrz(pad("P<UTOTEST<<A"),
                                      make_line2("X1", "UTO", c.birth, 'M', c.expiry, ""), kYear);
    EXPECT_EQ(r.valid, c.valid) << c.birth << " " << c.expiry;
    // The formatted date must be there even when the result is invalid, so that it can still be
    // shown.
    ASSERT_TRUE(r.date_of_birth);
    ASSERT_TRUE(r.date_of_expiry);
  }
  const MrzResult r = parse_td3_mrz(pad("P<UTOTEST<<A"),
                                    make_line2("X1", "UTO", "991399", 'M', "300101", ""), kYear);
  EXPECT_EQ(r.date_of_birth, "1999.13.99");
}

TEST(MrzParser, NonDigitDateIsAbsent) {
  std::string l2 = make_line2("X1", "UTO", "900101", 'M', "300101", "");
  // Position 15 is the third digit of the birth date, so "900101" becomes "90O101". The letter O
  // is worth 24 and the digit 0 nothing, so the check digit fails as well.
  l2[15] = 'O';
  const MrzResult r = parse_td3_mrz(pad("P<UTOTEST<<A"), l2, kYear);
  EXPECT_FALSE(r.date_of_birth);
  EXPECT_EQ(r.date_of_expiry, "2030.01.01");
  EXPECT_FALSE(r.valid);
}

TEST(MrzParser, Names) {
  struct Case {
    std::string line1;
    std::optional<std::string> surname, given;
  };
  // The name starts at position 5 and the first "<<" ends the surname. After that each "<" becomes
  // one space, so a second "<<" leaves two, as in "XIAO  LONG". Given names are absent only when
  // no "<<" follows position 5.
  const std::vector<Case> cases = {
      {pad("P<UTOERIKSSON<<ANNA<MARIA"), "ERIKSSON", "ANNA MARIA"},
      // Trailing fillers hold a "<<", so the given names are present but empty.
      {pad("P<UTOERIKSSON<ANNA<MARIA"), "ERIKSSON ANNA MARIA", ""},
      {"P<UTOERIKSSON<ANNA<MARIA<X<Y<Z<W<V<U<T<S<R<Q", "ERIKSSON ANNA MARIA X Y Z W V U T S R Q",
       std::nullopt},
      {pad("P<UTOCHEN"), "CHEN", ""},
      {"P<UTO" + std::string(39, 'A'), std::string(39, 'A'), std::nullopt},
      {pad("P<UTO<<DA<MING"), "", "DA MING"},
      {pad("P<UTOLI<<XIAO<<LONG"), "LI", "XIAO  LONG"},
      // "<<" inside the document code and issuer does not count.
      {"P<<TO" + std::string(39, 'B'), std::string(39, 'B'), std::nullopt},
  };
  for (const Case& c : cases) {
    const MrzResult r =
        parse_td3_mrz(c.line1, make_line2("X1", "UTO", "900101", 'M', "300101", ""), kYear);
    EXPECT_EQ(r.surname, c.surname) << c.line1;
    EXPECT_EQ(r.given_names, c.given) << c.line1;
    EXPECT_TRUE(r.valid);
  }
}

TEST(MrzParser, PersonalNumberCheck) {
  const std::string base = make_line2("X1", "UTO", "900101", 'M', "300101", "");
  // Swaps the personal number and its check character, then computes the composite again, so that
  // only the personal check can decide the result.
  auto with_personal = [&](const std::string& field, char check) {
    std::string l = base.substr(0, 28) + field + check;
    const std::string composite = l.substr(0, 10) + l.substr(13, 7) + l.substr(21, 22);
    return l + check_char(composite);
  };
  struct Case {
    std::string field;
    char check;
    bool valid;
    std::optional<std::string> personal;
  };
  // An empty field accepts "<" or "0" as its check. For "A123456789" the weighted sum is 247, so
  // only "7" will do. The number is reported even when its check fails.
  const std::vector<Case> cases = {
      {std::string(14, '<'), '<', true, std::nullopt},
      {std::string(14, '<'), '0', true, std::nullopt},
      {std::string(14, '<'), '1', false, std::nullopt},
      {pad("A123456789", 14), '<', false, "A123456789"},
      {pad("A123456789", 14), check_char(pad("A123456789", 14)), true, "A123456789"},
      {pad("A123456789", 14), 'A', false, "A123456789"},
  };
  for (const Case& c : cases) {
    const MrzResult r = parse_td3_mrz(pad("P<UTOTEST<<A"), with_personal(c.field, c.check), kYear);
    EXPECT_EQ(r.valid, c.valid) << c.field << c.check;
    EXPECT_EQ(r.personal_number, c.personal) << c.field << c.check;
  }
}

TEST(MrzParser, FillersInSexAndNationalityStayAsTheyAre) {
  const MrzResult r =
      parse_td3_mrz(pad("P<D<<MUSTERMANN<<ERIKA"),
                    make_line2("C01X00T47", "D<<", "640812", '<', "310101", ""), kYear);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.sex, "<");
  EXPECT_EQ(r.nationality, "D<<");
  EXPECT_EQ(r.document_number, "C01X00T47");
}

TEST(MrzParser, DocumentNumberFillersRemoved) {
  const MrzResult r = parse_td3_mrz(pad("P<UTOTEST<<A"),
                                    make_line2("AB12", "UTO", "900101", 'F', "300101", ""), kYear);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.document_number, "AB12");
}

// Every single-character change of a checked field (or of its check digit) must be caught.
TEST(MrzParser, GeneratedLinesAndSingleCorruptions) {
  struct Doc {
    std::string line1, number, nationality, birth;
    char sex;
    std::string expiry, personal;
  };
  const std::vector<Doc> docs = {
      {pad("P<TWNCHEN<<MEI<LING"), "312345678", "TWN", "850315", 'F', "290314", "A223456789"},
      {pad("P<CHNWANG<<XIAOMING"), "E12345678", "CHN", "011231", 'M', "330606", ""},
      {pad("P<UTOERIKSSON<<ANNA<MARIA"), "L898902C3", "UTO", "740812", 'F', "120415", "ZE184226B"},
      {pad("P<JPNSATO<<HANAKO"), "TK1234567", "JPN", "000229", 'F', "350101", ""},
  };
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
  // Positions covered by some check digit: number, birth, expiry, personal, composite.
  std::vector<size_t> checked;
  // Skipping nationality (10-12) and sex (20) leaves 40 of the 44 positions.
  for (size_t i = 0; i <= 43; ++i)
    if (!(i >= 10 && i <= 12) && i != 20) checked.push_back(i);

  for (const Doc& d : docs) {
    const std::string l2 =
        make_line2(d.number, d.nationality, d.birth, d.sex, d.expiry, d.personal);
    const MrzResult good = parse_td3_mrz(d.line1, l2, kYear);
    // The untouched line must be valid first; otherwise the rejections below would prove nothing.
    ASSERT_TRUE(good.valid) << l2;
    EXPECT_EQ(good.document_number, d.number);
    for (size_t pos : checked) {
      for (char c : alphabet) {
        if (c == l2[pos]) continue;
        std::string bad = l2;
        bad[pos] = c;
        // A 7-3-1 sum modulo 10 cannot see a change by a multiple of 10 in a field ("0", "A",
        // "K", "U" and "<" weigh alike); the check digits themselves must match exactly, except
        // that an empty personal number may carry "<" or "0".
        const bool check_pos = pos == 9 || pos == 19 || pos == 27 || pos == 42 || pos == 43;
        if (!check_pos && weight_class(c) == weight_class(l2[pos])) continue;
        // The empty personal number was written with "<" as its check. Replacing it by "0" leaves
        // the composite sum as it was, so the line stays valid.
        if (pos == 42 && d.personal.empty() && (c == '<' || c == '0')) continue;
        EXPECT_FALSE(parse_td3_mrz(d.line1, bad, kYear).valid)
            << "position " << pos << " -> " << c << " in " << l2;
      }
    }
    // Nationality and sex are outside every check.
    std::string other = l2;
    // Swapping the sex needs no new composite digit, and the line must still be valid.
    other[20] = other[20] == 'M' ? 'F' : 'M';
    EXPECT_TRUE(parse_td3_mrz(d.line1, other, kYear).valid);
  }
}

}  // namespace
}  // namespace qjv
