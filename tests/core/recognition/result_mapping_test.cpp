/*
 * Maps made-up engine fields and MRZ lines to result rows and compares the values stored under
 * each key. The tests alter a `Td3` description and render it as two lines, sound or failing, so
 * each one chooses the state of the zone. A valid zone overrides the page, a failing one fills
 * gaps and is weighed against the page's numbers, and an unparsable one is merely kept raw;
 * `mrz_validated` records the result as "true", "manual" or "false". Names, swapped numbers and
 * review flags are then checked on the finished row, always against one fixed day.
 */
#include "recognition/result_mapping.hpp"

#include "recognition/plausibility.hpp"

#include <gtest/gtest.h>

#include "core/recognition/td3_support.hpp"

namespace qjv {
namespace {

// The day is passed in rather than read from the clock, so date checks give the same result
// whenever the tests run: the expiry 2030.03.03 always lies ahead of it.
constexpr const char* kToday = "20260615";
constexpr const char* kFile = "a1b2c3d4.jpg";

// A missing key reads as "<absent>", so that a flag that was never set is not confused with one
// set to an empty value.
std::string get(const ResultRow& row, const std::string& key) {
  auto it = row.find(key);
  return it == row.end() ? "<absent>" : it->second;
}

// `fields` is taken by value because the mapping consumes it; type, file name and day are the same
// for all passport tests.
ResultRow map_passport(ResultRow fields, std::optional<MrzLines> mrz) {
  return map_result_to_row(DocType::Passport, std::move(fields), mrz, kFile, kToday);
}

MrzLines lines(const test::Td3& d) {
  return {test::td3_line1(d), test::td3_line2(d)};
}
// Only the second line is spoilt. The first still carries the nationality and the name, which is
// why a failing zone can supply an English name.
MrzLines bad_lines(const test::Td3& d) {
  return {test::td3_line1(d), test::td3_line2_bad(d)};
}

// Blanks are dropped inside the line too: the first sample shrinks to 14 characters and gets 30
// fillers to reach 44. Longer input is cut to 44. `clean_mrz_line2` drops blanks and cuts but does
// not pad, so a short second line keeps its real length.
TEST(NormalizeMrzLine, TrimsDropsBlanksAndPadsTo44) {
  EXPECT_EQ(normalize_mrz_line("  P<TWN CHEN<<MEI \t"), "P<TWNCHEN<<MEI" + std::string(30, '<'));
  EXPECT_EQ(normalize_mrz_line(std::string(50, 'A')), std::string(44, 'A'));
  EXPECT_EQ(normalize_mrz_line(""), std::string(44, '<'));
  EXPECT_EQ(clean_mrz_line2(" 123 456 "), "123456");
  EXPECT_EQ(clean_mrz_line2(std::string(46, '1')), std::string(44, '1'));
}

TEST(ParseTd3Lines, ShapesOfTheTwoLines) {
  test::Td3 d;
  const std::string l1 = test::td3_line1(d), l2 = test::td3_line2(d);
  EXPECT_TRUE(parse_td3_lines(l1, l2)->valid);
  // The first line must have exactly 44 characters, while the second may have 28 to 44. In a TD3
  // zone 28 characters reach just past the check digit of the expiry date, so number, birth date,
  // sex and expiry are all there. Lower-case letters are refused in either line.
  EXPECT_FALSE(parse_td3_lines(l1.substr(0, 43), l2));
  std::string lower = l1;
  lower[7] = 'e';
  EXPECT_FALSE(parse_td3_lines(lower, l2));
  const auto short2 = parse_td3_lines(l1, l2.substr(0, 28));
  ASSERT_TRUE(short2);
  EXPECT_EQ(short2->raw_lines[1], l2.substr(0, 28));
  EXPECT_EQ(short2->date_of_birth, "1980.01.02");
  EXPECT_FALSE(parse_td3_lines(l1, l2.substr(0, 27)));
  EXPECT_FALSE(parse_td3_lines(l1, l2 + "<"));
  EXPECT_FALSE(parse_td3_lines(l1, l2.substr(0, 40) + "a"));
}

// The returned value lets a caller see whether it has overwritten something: nullopt means that
// the key was new.
TEST(SetField, ReturnsThePreviousValue) {
  ResultRow row;
  EXPECT_EQ(set_field(row, "sex", "M"), std::nullopt);
  EXPECT_EQ(set_field(row, "sex", "F"), "M");
  EXPECT_EQ(row.at("sex"), "F");
}

// When no zone was read, both MRZ keys stay absent. That differs from "false", which says that a
// zone was read but could not be confirmed.
TEST(MapResultToRow, PassportWithoutMrz) {
  const ResultRow row = map_passport({{"passport_number", "312345678"}}, std::nullopt);
  EXPECT_EQ(get(row, "source_files"), kFile);
  EXPECT_EQ(get(row, "passport_source"), kFile);
  EXPECT_EQ(get(row, "mrz_raw"), "<absent>");
  EXPECT_EQ(get(row, "mrz_validated"), "<absent>");
  EXPECT_EQ(get(row, "field_review"), "1");  // required fields are missing
}

// Every page value that contradicts the zone is replaced, including number, sex and birth date.
// The Chinese name is not in the zone and stays, and since 陳美玲 fits CHEN, MEI-LING no review flag
// is raised.
TEST(MapResultToRow, ValidMrzOverridesThePage) {
  test::Td3 d;
  MrzLines mrz = lines(d);
  mrz.first.pop_back();  // read with 43 characters: padded again
  const ResultRow row = map_passport({{"passport_number", "999999999"},
                                      {"sex", "男"},
                                      {"date_of_birth", "1999.09.09"},
                                      {"chinese_name", "陳美玲"}},
                                     mrz);
  // `mrz_raw` holds the first line after padding, so the 43 characters that came in are stored as
  // 44, joined to the second line by "|".
  EXPECT_EQ(get(row, "mrz_raw"), test::td3_line1(d) + "|" + test::td3_line2(d));
  EXPECT_EQ(get(row, "mrz_validated"), "true");
  EXPECT_EQ(get(row, "passport_number"), "312345678");
  EXPECT_EQ(get(row, "id_number"), "A123456789");
  EXPECT_EQ(get(row, "date_of_birth"), "1980.01.02");
  EXPECT_EQ(get(row, "passport_expiry_date"), "2030.03.03");
  EXPECT_EQ(get(row, "sex"), "女");
  EXPECT_EQ(get(row, "english_name"), "CHEN, MEI-LING");
  EXPECT_EQ(get(row, "name_review"), "<absent>");
  EXPECT_EQ(get(row, "field_review"), "<absent>");
  EXPECT_EQ(get(row, "doc_type_review"), "<absent>");
}

// Overriding stops at empty values: a zone without a personal number must not wipe out the number
// read from the page.
TEST(MapResultToRow, ValidMrzWithoutPersonalNumberKeepsThePagesIdNumber) {
  test::Td3 d;
  d.personal = "";
  const ResultRow row = map_passport({{"id_number", "A123456789"}}, lines(d));
  EXPECT_EQ(get(row, "mrz_validated"), "true");
  EXPECT_EQ(get(row, "id_number"), "A123456789");
}

// The zone separates given names by fillers; they are joined with a hyphen for TWN and with a
// space for CHN. A name printed on the page wins over the zone as it is written, but a blank one
// counts as missing. The lines used here fail validation, so the name is taken from the zone even
// then.
TEST(MapResultToRow, EnglishNameFromTheMrz) {
  const struct {
    std::string nationality, surname, given, page, expected;
  } cases[] = {
      {"TWN", "CHEN", "TAI MING", "", "CHEN, TAI-MING"},
      {"CHN", "CHEN", "TAI MING", "", "CHEN, TAI MING"},
      {"TWN", "CHEN", "", "", "CHEN"},
      {"TWN", "CHEN", "TAI MING", " ", "CHEN, TAI-MING"},
      {"TWN", "CHEN", "TAI MING", "Chen Tai Ming", "Chen Tai Ming"},
  };
  for (const auto& c : cases) {
    test::Td3 d;
    d.nationality = c.nationality;
    d.surname = c.surname;
    d.given = c.given;
    ResultRow fields;
    if (!c.page.empty()) fields["english_name"] = c.page;
    EXPECT_EQ(get(map_passport(fields, bad_lines(d)), "english_name"), c.expected)
        << c.nationality << " " << c.given;
  }
  // Only the given names: no surname part before the double filler.
  const ResultRow given_only =
      map_passport({}, MrzLines{"P<TWN<<MEI<LING", test::td3_line2(test::Td3{})});
  EXPECT_EQ(get(given_only, "english_name"), "MEI-LING");
}

TEST(MapResultToRow, UnparsableMrzIsFalseButKeptRaw) {
  test::Td3 d;
  std::string l1 = test::td3_line1(d);
  // Lowers the H of CHEN, which makes the parser refuse the line. Nothing is then taken from the
  // zone, not even the name, but both lines are kept in `mrz_raw` for a person to read.
  l1[6] = 'h';
  const ResultRow row = map_passport({}, MrzLines{l1, test::td3_line2(d)});
  EXPECT_EQ(get(row, "mrz_validated"), "false");
  EXPECT_EQ(get(row, "mrz_raw"), l1 + "|" + test::td3_line2(d));
  EXPECT_EQ(get(row, "english_name"), "<absent>");
}

// A failing zone only fills gaps. The passport number " " counts as empty and is replaced, while
// "02 JAN 1980" stays although the zone writes the date differently.
TEST(MapResultToRow, InvalidMrzFillsWhatThePageLeftEmpty) {
  test::Td3 d;
  const ResultRow row =
      map_passport({{"passport_number", " "}, {"date_of_birth", "02 JAN 1980"}}, bad_lines(d));
  EXPECT_EQ(get(row, "passport_number"), "312345678");
  EXPECT_EQ(get(row, "date_of_birth"), "02 JAN 1980");
  EXPECT_EQ(get(row, "passport_expiry_date"), "2030.03.03");
  EXPECT_EQ(get(row, "id_number"), "A123456789");
  EXPECT_EQ(get(row, "sex"), "女");
  EXPECT_EQ(get(row, "mrz_validated"), "manual");

  d.personal = "12345";  // not of the identity-number form: not taken
  EXPECT_EQ(get(map_passport({}, bad_lines(d)), "id_number"), "<absent>");
  test::Td3 no_number;
  // With no document number in the zone the same failing lines end as "false" instead of "manual".
  no_number.document = "";
  EXPECT_EQ(get(map_passport({}, bad_lines(no_number)), "mrz_validated"), "false");
}

// The page has the two numbers in each other's place. Compared with the zone, each goes to its own
// field, and `field_corrected` stays absent, unlike in the swap without an MRZ below.
TEST(MapResultToRow, InvalidMrzReconcilesThePagesNumbers) {
  test::Td3 d;
  const ResultRow swapped = map_passport({{"passport_number", "A123456789"},
                                          {"id_number", "312345678"},
                                          {"date_of_birth", "1980-01-02"},
                                          {"passport_expiry_date", "2030.03.03"}},
                                         bad_lines(d));
  EXPECT_EQ(get(swapped, "passport_number"), "312345678");
  EXPECT_EQ(get(swapped, "id_number"), "A123456789");
  EXPECT_EQ(get(swapped, "mrz_validated"), "manual");
  EXPECT_EQ(get(swapped, "field_corrected"), "<absent>");

  // 31234567 is one digit short of the zone's 312345678, so the zone is not corroborated, and
  // eight digits on a passport also put the document type in doubt.
  const ResultRow other = map_passport({{"passport_number", "31234567"}}, bad_lines(d));
  EXPECT_EQ(get(other, "mrz_validated"), "false");
  EXPECT_EQ(get(other, "doc_type_review"), "1");
}

// The swap goes by the form of the numbers, not by the check digit. For A123456789 the letter
// counts as 10 and the weighted sum is 130, a multiple of 10; with a final 8 it is 129. Both are
// swapped, but the second is flagged. The other fields are filled in so that `field_review` can
// come only from the identity number.
TEST(MapResultToRow, SwapsPassportAndIdentityNumbersReadIntoEachOthersPlace) {
  const struct {
    std::string id_like;
    const char* field_review;
  } cases[] = {{"A123456789", "<absent>"}, {"A123456788", "1"}};
  for (const auto& c : cases) {
    const ResultRow row = map_passport({{"english_name", "CHEN, MEI-LING"},
                                        {"date_of_birth", "1980.01.02"},
                                        {"passport_expiry_date", "2030.03.03"},
                                        {"passport_number", " " + c.id_like + " "},
                                        {"id_number", "312345678"}},
                                       std::nullopt);
    EXPECT_EQ(get(row, "passport_number"), "312345678");
    EXPECT_EQ(get(row, "id_number"), c.id_like);
    EXPECT_EQ(get(row, "field_corrected"), "passport_id_swapped");
    EXPECT_EQ(get(row, "field_review"), c.field_review) << c.id_like;
  }
}

// Lines that cannot be parsed start as "false". A nine-digit passport number beside an identity
// number with a correct check digit raises that to "manual"; with the wrong final digit 8 it stays
// "false".
TEST(MapResultToRow, FalseMrzUpgradedByASoundNumberPair) {
  test::Td3 d;
  const ResultRow row =
      map_passport({{"passport_number", "312345678"}, {"id_number", "A123456789"}},
                   MrzLines{"garbage", "garbage"});
  EXPECT_EQ(get(row, "mrz_validated"), "manual");
  const ResultRow bad_id =
      map_passport({{"passport_number", "312345678"}, {"id_number", "A123456788"}},
                   MrzLines{"garbage", "garbage"});
  EXPECT_EQ(get(bad_id, "mrz_validated"), "false");
}

// The name as printed on the page wins over the zone's upper-case form, and the second candidate
// replaces the Chinese name read first. Candidates are joined by the character \x1f. The two
// helper keys serve only this choice and must not reach the row.
TEST(MapResultToRow, PassportSettlesNamesAndDropsTransientKeys) {
  test::Td3 d;
  d.surname = "WANG";
  d.given = "HSIAO MING";
  const ResultRow row = map_passport({{"english_name_visible", "Wang, Hsiao-Ming"},
                                      {"chinese_name", "汪小明"},
                                      {"chinese_name_candidates", std::string("汪小明\x1f王小明")}},
                                     lines(d));
  EXPECT_EQ(get(row, "english_name"), "Wang, Hsiao-Ming");
  EXPECT_EQ(get(row, "chinese_name"), "王小明");
  EXPECT_EQ(get(row, "english_name_visible"), "<absent>");
  EXPECT_EQ(get(row, "chinese_name_candidates"), "<absent>");
  EXPECT_EQ(get(row, "name_review"), "<absent>");
}

// A character is converted only if one traditional form is possible: 张 becomes 張, but 钟 may be 鍾
// or 鐘, so it stays and is flagged. The rule depends on the nationality in the zone, so the same 张
// under UTO is neither changed nor flagged.
TEST(MapResultToRow, TaiwanPassportNamesTakeTheirTraditionalForm) {
  struct Case {
    const char* read;
    const char* surname;
    const char* nationality;
    const char* name;
    const char* review;
  };
  const Case cases[] = {
      {"张美玲", "CHANG", "TWN", "張美玲", "<absent>"},
      {"黄美玲", "HUANG", "TWN", "黃美玲", "<absent>"},  // Unihan also lists 黄 itself
      {"吴美玲", "WU", "TWN", "吳美玲", "<absent>"},
      {"钟美玲", "CHUNG", "TWN", "钟美玲", "1"},  // 鍾 or 鐘: left for the operator
      // The text models cannot spell 鍾 and 傑 and read 鐘 and 杰 for them.
      {"鐘美玲", "CHUNG", "TWN", "鐘美玲", "1"},
      {"鐘美玲", "CHUNG", "UTO", "鐘美玲", "<absent>"},
      {"余美玲", "YU", "TWN", "余美玲", "<absent>"},     // Taiwan writes 余 as it is
      {"张美玲", "CHANG", "UTO", "张美玲", "<absent>"},  // another state's passport
  };
  for (const Case& c : cases) {
    test::Td3 d;
    d.surname = c.surname;
    d.nationality = c.nationality;
    // The name is also its own sole candidate, so a changed character can only come from the
    // conversion and not from another reading.
    const ResultRow row =
        map_passport({{"chinese_name", c.read}, {"chinese_name_candidates", c.read}}, lines(d));
    EXPECT_EQ(get(row, "chinese_name"), c.name) << c.read << " " << c.nationality;
    EXPECT_EQ(get(row, "name_review"), c.review) << c.read << " " << c.nationality;
  }
}

// MRZ lines handed in with a permit are ignored and leave no MRZ keys. 陳 does not fit LIN, which
// flags the name, and a nine-digit number has the form of a passport number, which flags the type.
// The helper keys are dropped only for passports.
TEST(MapResultToRow, PermitIsCheckedAndKeepsItsTransientKeys) {
  const ResultRow row = map_result_to_row(DocType::Taibaozheng,
                                          ResultRow{{"chinese_name", "陳大文"},
                                                    {"english_name", "LIN, TA WEN"},
                                                    {"taibaozheng_number", "312345678"},
                                                    {"english_name_visible", "x"}},
                                          MrzLines{"ignored", "ignored"}, kFile, kToday);
  EXPECT_EQ(get(row, "source_files"), kFile);
  EXPECT_EQ(get(row, "taibaozheng_source"), kFile);
  EXPECT_EQ(get(row, "passport_source"), "<absent>");
  EXPECT_EQ(get(row, "mrz_raw"), "<absent>");
  EXPECT_EQ(get(row, "english_name_visible"), "x");
  EXPECT_EQ(get(row, "name_review"), "1");
  EXPECT_EQ(get(row, "field_review"), "1");
  EXPECT_EQ(get(row, "doc_type_review"), "1");
}

// The whole row is compared, so any extra key would fail the test. 陳大文 does not fit LIN, yet no
// `name_review` appears: these kinds get no name check and no source column of their own.
TEST(MapResultToRow, IdentityCardsAndUnrecognisedNameTheirImageOnly) {
  for (DocType type : {DocType::IdCard, DocType::Unrecognized}) {
    const std::unordered_map<std::string, std::string> fields{{"chinese_name", "陳大文"},
                                                              {"english_name", "LIN"}};
    const ResultRow row = map_result_to_row(type, fields, std::nullopt, kFile, kToday);
    EXPECT_EQ(
        row,
        (ResultRow{{"chinese_name", "陳大文"}, {"english_name", "LIN"}, {"source_files", kFile}}));
  }
}

// `source_files` is written to every row and must not count as content, or an empty reading would
// never be flagged. This applies even to the kinds that otherwise get no checks.
TEST(MapResultToRow, APhotoWithoutAnyDocumentFieldIsFlagged) {
  for (DocType type : {DocType::IdCard, DocType::Unrecognized, DocType::Passport}) {
    const ResultRow row = map_result_to_row(type, ResultRow{}, std::nullopt, kFile, kToday);
    EXPECT_EQ(get(row, "field_review"), "1") << static_cast<int>(type);
  }
}

// The zone's year 98 becomes 2098 under the expiry rule: the check digits pass, so the field would
// be locked with a date no passport carries. The flag leaves it to the operator.
TEST(MapResultToRow, AnMrzExpiryFarInTheFutureIsFlagged) {
  test::Td3 d;
  d.expiry = "980104";
  const ResultRow row = map_passport({{"english_name", "CHEN, MEI-LING"}}, lines(d));
  EXPECT_EQ(get(row, "mrz_validated"), "true");
  EXPECT_EQ(get(row, "passport_expiry_date"), "2098.01.04");
  EXPECT_EQ(get(row, "field_review"), "1");
  // The checks are run again on the finished row to learn the reason: the flag comes from the
  // date, not from a required field that is missing.
  EXPECT_EQ(field_issue_key(review_fields(DocType::Passport, row, kToday).issue), "date_range");
}

}  // namespace
}  // namespace qjv
