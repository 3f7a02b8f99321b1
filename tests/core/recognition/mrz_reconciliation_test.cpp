/*
 * Tests the helpers that read numbers out of a passport's MRZ and settle a row's passport_number
 * and id_number against them. The path runs from the raw two-line text through parse_mrz_raw to an
 * MrzResult, which the reconciling and corroborating functions then compare with a ResultRow.
 * Small cases build an MrzResult by hand, while the row tests parse lines made by test::Td3, so
 * that the numbers sit at their real positions.
 */
#include "recognition/mrz_reconciliation.hpp"

#include <gtest/gtest.h>

#include "core/recognition/td3_support.hpp"

namespace qjv {
namespace {

// Nothing is parsed here, so the document_number and personal_number fields stay at their defaults
// and a test can set them apart from the raw line.
MrzResult with_line2(std::string line2) {
  MrzResult m;
  m.raw_lines = {std::string(44, '<'), std::move(line2)};
  return m;
}

TEST(MrzSlice, TakesUpToTheFirstFiller) {
  EXPECT_EQ(mrz_slice(with_line2("A12345678<6TWN"), 0, 9), "A12345678");
  EXPECT_EQ(mrz_slice(with_line2("A1234<678"), 0, 9), "A1234");
  // A filler in the first position means there is no value at all, which is told apart from an
  // empty string.
  EXPECT_EQ(mrz_slice(with_line2("<12345678"), 0, 9), std::nullopt);
  EXPECT_EQ(mrz_slice(with_line2("A123"), 0, 9), "A123");
  EXPECT_EQ(mrz_slice(with_line2(std::string(20, '1')), 28, 42), std::nullopt);
  // The line ends exactly where the slice begins. With 30 characters, positions 28 and 29 are
  // left, and a short line gives what it has.
  EXPECT_EQ(mrz_slice(with_line2(std::string(28, '1')), 28, 42), std::nullopt);
  EXPECT_EQ(mrz_slice(with_line2(std::string(30, '1')), 28, 42), "11");
}

// The nine fillers leave no document number in the raw line, and the line is too short to reach
// the personal number, so both come from the parsed fields, even an empty one.
TEST(MrzNumbers, FallBackToTheParsedFields) {
  MrzResult m = with_line2("<<<<<<<<<");
  m.document_number = "";
  m.personal_number = "X1";
  EXPECT_EQ(mrz_document_number(m), "");
  EXPECT_EQ(mrz_personal_number(m), "X1");
}

TEST(SexToChinese, SingleLetterEitherCase) {
  const struct {
    std::optional<std::string> sex, chinese;
  } cases[] = {
      {"M", "男"},         {" m ", "男"},       {"F", "女"},          {"f", "女"},
      {"<", std::nullopt}, {"X", std::nullopt}, {"MF", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    MrzResult m;
    m.sex = c.sex;
    EXPECT_EQ(sex_to_chinese(m), c.chinese) << c.sex.value_or("-");
  }
}

// MRZ with document number 312345678 and personal number A123456789.
MrzResult taiwan_mrz() {
  test::Td3 d;
  return *parse_mrz_raw(test::td3_line1(d) + "|" + test::td3_line2_bad(d));
}

// A passport number that matches the MRZ lets a misread identity number be replaced, but one that
// already has the identity form, such as B123456780, is kept. When the passport number matches
// neither MRZ number, as with 999999999, the row stays as it was, even with 4123 beside it.
TEST(ReconcileNumbersWithMrz, SwapsAndDuplicates) {
  const struct {
    const char* what;
    ResultRow row;
    std::string passport, id;
  } cases[] = {
      {"swapped",
       {{"passport_number", "A123456789"}, {"id_number", "312345678"}},
       "312345678",
       "A123456789"},
      {"swapped, written with blanks and hyphens",
       {{"passport_number", "a 12345-6789"}, {"id_number", "312-345-678"}},
       "312345678",
       "A123456789"},
      {"document number in both",
       {{"passport_number", "312345678"}, {"id_number", "312 345 678"}},
       "312345678",
       "A123456789"},
      {"personal number in both",
       {{"passport_number", "A123456789"}, {"id_number", "A123456789"}},
       "312345678",
       "A123456789"},
      {"id misread, not an id form",
       {{"passport_number", "312345678"}, {"id_number", "4123"}},
       "312345678",
       "A123456789"},
      {"id misread but of the id form",
       {{"passport_number", "312345678"}, {"id_number", "B123456780"}},
       "312345678",
       "B123456780"},
      {"passport number differs",
       {{"passport_number", "999999999"}, {"id_number", "4123"}},
       "999999999",
       "4123"},
      {"no id number", {{"passport_number", "312345678"}}, "312345678", ""},
  };
  const MrzResult mrz = taiwan_mrz();
  for (const auto& c : cases) {
    ResultRow row = c.row;
    reconcile_numbers_with_mrz(row, mrz);
    EXPECT_EQ(row["passport_number"], c.passport) << c.what;
    // Indexing creates a missing key with an empty value, so the case without an identity number
    // accepts both an absent and an empty field.
    EXPECT_EQ(row["id_number"], c.id) << c.what;
  }
}

TEST(ReconcileNumbersWithMrz, NothingWhenMrzNumbersAreMissingOrEqual) {
  const ResultRow swapped{{"passport_number", "A123456789"}, {"id_number", "312345678"}};
  // With no personal number in the MRZ there is nothing to put in id_number, so even a plainly
  // swapped row must come back unchanged.
  test::Td3 no_personal;
  no_personal.personal = "";
  const MrzResult without =
      *parse_mrz_raw(test::td3_line1(no_personal) + "|" + test::td3_line2_bad(no_personal));
  ResultRow row = swapped;
  reconcile_numbers_with_mrz(row, without);
  EXPECT_EQ(row, swapped);

  // Here one value is both MRZ numbers, so finding it in both fields is no sign of a duplicate.
  test::Td3 same;
  same.personal = "312345678";
  row = ResultRow{{"passport_number", "312345678"}, {"id_number", "312345678"}};
  reconcile_numbers_with_mrz(
      row, *parse_mrz_raw(test::td3_line1(same) + "|" + test::td3_line2_bad(same)));
  EXPECT_EQ(row["id_number"], "312345678");
}

// The row writes its dates and identity number in other forms than the MRZ, so this also shows
// that the values are compared by meaning and not as text.
TEST(NumbersCorroborated, AllFourPairsMustMatch) {
  const MrzResult mrz = taiwan_mrz();
  const ResultRow good{{"passport_number", "312345678"},
                       {"date_of_birth", "1980/01/02"},
                       {"passport_expiry_date", "03 MAR 2030"},
                       {"id_number", "a123456789"}};
  EXPECT_TRUE(numbers_corroborated(good, mrz));
  for (const char* key :
       {"passport_number", "date_of_birth", "passport_expiry_date", "id_number"}) {
    ResultRow row = good;
    row[key] = "";
    EXPECT_FALSE(numbers_corroborated(row, mrz)) << key;
    row[key] = "1";
    EXPECT_FALSE(numbers_corroborated(row, mrz)) << key;
  }
  // The other three pairs still agree, but a missing fourth pair is not skipped: it denies
  // corroboration.
  test::Td3 no_personal;
  no_personal.personal = "";
  EXPECT_FALSE(numbers_corroborated(
      good, *parse_mrz_raw(test::td3_line1(no_personal) + "|" + test::td3_line2(no_personal))));
}

TEST(ParseMrzRaw, NeedsExactlyTwoPieces) {
  test::Td3 d;
  const std::string l1 = test::td3_line1(d), l2 = test::td3_line2(d);
  EXPECT_FALSE(parse_mrz_raw(l1 + l2));
  // The trailing separator adds a third, empty piece, which is enough to refuse the text.
  EXPECT_FALSE(parse_mrz_raw(l1 + "|" + l2 + "|"));
  EXPECT_FALSE(parse_mrz_raw(""));
  // Blanks around each piece are dropped, and a first line cut to 30 characters does not spoil
  // validity.
  const auto full = parse_mrz_raw(" " + l1.substr(0, 30) + " |  " + l2 + "  ");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->valid);
  // The second line is kept at its cut length. The document number is still read from its first
  // nine characters, but the check digits at the end are gone, so the result is not valid.
  const auto shorter = parse_mrz_raw(l1 + "|" + l2.substr(0, 30));
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->raw_lines[1], l2.substr(0, 30));
  EXPECT_EQ(shorter->document_number, "312345678");
  EXPECT_FALSE(shorter->valid);
}

}  // namespace
}  // namespace qjv
