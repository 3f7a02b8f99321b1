#include "recognition/row_edit.hpp"

#include <gtest/gtest.h>

#include "core/recognition/td3_support.hpp"

namespace qjv {
namespace {

// A stored passport row whose MRZ failed its checks; its passport number was misread.
ResultRow stored_row(const std::string& mrz_validated) {
  test::Td3 d;
  return {{"row_id", "0a1b2c3d"},
          {"chinese_name", "陳美玲"},
          {"english_name", "CHEN, MEI-LING"},
          {"passport_number", "312345679"},
          {"date_of_birth", "1980.01.02"},
          {"passport_expiry_date", "2030.03.03"},
          {"id_number", "A123456789"},
          {"mrz_raw", test::td3_line1(d) + "|" + test::td3_line2_bad(d)},
          {"mrz_validated", mrz_validated},
          {"name_review", ""}};
}

std::string derived(const ResultRow& stored, const ResultRow& updates, const std::string& key) {
  const ResultRow out = updates_with_derived_values(stored, updates);
  auto it = out.find(key);
  return it == out.end() ? "<absent>" : it->second;
}

TEST(UpdatesWithDerivedValues, MrzValidatedFollowsTheEditedNumbers) {
  const ResultRow fix{{"passport_number", "312345678"}};
  const ResultRow still_wrong{{"passport_number", "312345670"}};
  EXPECT_EQ(derived(stored_row("false"), fix, "mrz_validated"), "manual");
  EXPECT_EQ(derived(stored_row("false"), still_wrong, "mrz_validated"), "false");
  EXPECT_EQ(derived(stored_row("manual"), still_wrong, "mrz_validated"), "false");
  // Only a stored "manual" or "false" is re-derived; the page's own value is replaced.
  EXPECT_EQ(derived(stored_row("true"), still_wrong, "mrz_validated"), "<absent>");
  EXPECT_EQ(derived(stored_row(""), fix, "mrz_validated"), "<absent>");
  ResultRow with_page_value = fix;
  with_page_value["mrz_validated"] = "true";
  EXPECT_EQ(derived(stored_row("false"), with_page_value, "mrz_validated"), "manual");
  // Any of the four keys counts, even with an unchanged value.
  EXPECT_EQ(derived(stored_row("manual"), {{"id_number", "A123456789"}}, "mrz_validated"), "false");
  EXPECT_EQ(derived(stored_row("false"), {{"chinese_name", "陳美玲"}}, "mrz_validated"),
            "<absent>");
  // The exports call a row corrected by hand only when an edit made its numbers agree.
  EXPECT_EQ(derived(stored_row("false"), fix, "field_corrected"), "operator_edited");
  EXPECT_EQ(derived(stored_row("false"), still_wrong, "field_corrected"), "<absent>");
  EXPECT_EQ(derived(stored_row("false"), {{"chinese_name", "陳美玲"}}, "field_corrected"),
            "<absent>");
}

TEST(UpdatesWithDerivedValues, MrzRawDecidesWhatCanBeCorroborated) {
  const ResultRow edit{{"passport_number", "312345678"}};
  ResultRow empty_raw = stored_row("manual");
  empty_raw["mrz_raw"] = "";
  EXPECT_EQ(derived(empty_raw, edit, "mrz_validated"), "false");
  ResultRow three_pieces = stored_row("manual");
  three_pieces["mrz_raw"] += "|";
  EXPECT_EQ(derived(three_pieces, edit, "mrz_validated"), "false");
  // A table without the mrz_raw column keeps what it had.
  ResultRow no_column = stored_row("manual");
  no_column.erase("mrz_raw");
  EXPECT_EQ(derived(no_column, edit, "mrz_validated"), "<absent>");
  // The edit may bring mrz_raw itself.
  ResultRow raw_edit = edit;
  raw_edit["mrz_raw"] = stored_row("false")["mrz_raw"];
  EXPECT_EQ(derived(no_column, raw_edit, "mrz_validated"), "manual");
}

TEST(UpdatesWithDerivedValues, NameReviewIsAlwaysRederivedFromTheWholeEditedRow) {
  EXPECT_EQ(derived(stored_row("true"), {{"english_name", "LIN, MEI-LING"}}, "name_review"), "1");
  ResultRow flagged = stored_row("true");
  flagged["english_name"] = "LIN, MEI-LING";
  flagged.insert_or_assign("name_review", std::string(1, '1'));
  EXPECT_EQ(derived(flagged, {{"chinese_name", "林美玲"}}, "name_review"), "");
  EXPECT_EQ(derived(flagged, {{"note", "x"}}, "name_review"), "1");
  // Unknown keys pass through; the command's table write drops them.
  EXPECT_EQ(derived(flagged, {{"note", "x"}}, "note"), "x");
}

// A saved correction clears the flags it answers: the name flag once the name is right, the field
// flag once every document of the row passes its field checks; a correction that answers
// neither leaves them.
TEST(UpdatesWithDerivedValues, ASavedCorrectionClearsTheFlagsItAnswers) {
  ResultRow stored = stored_row("true");
  stored["chinese_name"] = "蕭子";  // a character missed
  stored["english_name"] = "HSIAO, SHU-TZU";
  stored["name_review"] = "1";
  EXPECT_EQ(derived(stored, {{"chinese_name", "蕭淑子"}}, "name_review"), "");

  ResultRow missing_expiry = stored_row("true");
  missing_expiry["passport_expiry_date"] = "";
  missing_expiry["field_review"] = "1";
  EXPECT_EQ(derived(missing_expiry, {{"passport_expiry_date", "2030.03.03"}}, "field_review"), "");
  EXPECT_EQ(derived(missing_expiry, {{"chinese_name", "陳美玲"}}, "field_review"), "<absent>");
  EXPECT_EQ(derived(missing_expiry, {{"passport_expiry_date", "2030.02.30"}}, "field_review"),
            "<absent>");
  // A row holding a permit too must pass the permit's checks as well.
  ResultRow both = missing_expiry;
  both["taibaozheng_number"] = "1234567";  // seven digits
  both["taibaozheng_valid_until"] = "2031.01.01";
  EXPECT_EQ(derived(both, {{"passport_expiry_date", "2030.03.03"}}, "field_review"), "<absent>");
  EXPECT_EQ(
      derived(both, {{"passport_expiry_date", "2030.03.03"}, {"taibaozheng_number", "12345678"}},
              "field_review"),
      "");
  // A flag the updates set themselves is kept as given.
  EXPECT_EQ(derived(missing_expiry, {{"passport_expiry_date", "2030.03.03"}, {"field_review", "1"}},
                    "field_review"),
            "1");
  // An unflagged row is never flagged by an edit here.
  EXPECT_EQ(derived(stored_row("true"), {{"passport_expiry_date", ""}}, "field_review"),
            "<absent>");
}

}  // namespace
}  // namespace qjv
