/*
 * Checks how a newly read document joins the rows already held, and how an operator's corrections
 * survive that. merge_row looks for the first row with the same English name, birth date and sex,
 * compared after evening out their spelling; a match is filled in place, anything else is
 * appended. Saved corrections carry a record of the values first recognised, in the operator_edits
 * column, which lets a later photo with the old misreading still find its row. The tests build
 * rows in memory and compare single columns after each merge.
 */
#include "project/merge.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "project/operator_edits.hpp"

namespace qjv {
namespace {

// Handed to each merge_row call here, so the year a merge works with doesn't depend on the day the
// tests run.
constexpr int kYear = 2026;

ResultRow passport_row() {
  return {{"row_id", "p0000001"},
          {"english_name", "CHEN MEI LING"},
          {"chinese_name", "陳美玲"},
          {"date_of_birth", "1980.01.02"},
          {"sex", "F"},
          {"passport_number", "300000001"},
          {"mrz_validated", "false"},
          {"passport_source", "aaaaaaaa.jpg"},
          {"source_files", "aaaaaaaa.jpg"}};
}

// The same person as passport_row, written differently in each key column: "Chen, Mei-Ling" for
// "CHEN MEI LING", "19800102" for "1980.01.02" and "女" for "F". It has no row_id, as a fresh
// reading that no row holds yet.
ResultRow permit_row() {
  return {{"english_name", "Chen, Mei-Ling"}, {"chinese_name", "陈美玲"},
          {"date_of_birth", "19800102"},      {"sex", "女"},
          {"taibaozheng_number", "01234567"}, {"taibaozheng_source", "bbbbbbbb.jpg"},
          {"source_files", "bbbbbbbb.jpg"},   {"english_name_visible", "CHEN MEI LING"}};
}

TEST(MergeRow, PermitFillsThePassportRowOfTheSamePerson) {
  std::vector<ResultRow> rows = {passport_row()};
  merge_row(rows, permit_row(), kYear);
  ASSERT_EQ(rows.size(), 1u);
  const ResultRow& r = rows[0];
  EXPECT_EQ(r.at("row_id"), "p0000001");
  EXPECT_EQ(r.at("chinese_name"), "陳美玲") << "the passport's Chinese name stays";
  EXPECT_EQ(r.at("english_name"), "CHEN MEI LING");
  EXPECT_EQ(r.at("taibaozheng_number"), "01234567");
  EXPECT_EQ(r.at("taibaozheng_source"), "bbbbbbbb.jpg");
  EXPECT_EQ(r.at("source_files"), "aaaaaaaa.jpg|bbbbbbbb.jpg");
  EXPECT_EQ(r.at("mrz_validated"), "false");
  // This column isn't carried into a matched row, while an appended row keeps it, as the last test
  // shows.
  EXPECT_EQ(r.count("english_name_visible"), 0u);
}

// The Chinese name is the exception to keeping filled columns: the passport's wins whichever
// document comes first. The row's id and the order of its source images still follow the first
// document.
TEST(MergeRow, PassportSecondReplacesTheChineseName) {
  ResultRow first = permit_row();
  first["row_id"] = "t0000001";
  std::vector<ResultRow> rows = {first};
  ResultRow passport = passport_row();
  passport.erase("row_id");
  merge_row(rows, passport, kYear);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("chinese_name"), "陳美玲");
  EXPECT_EQ(rows[0].at("row_id"), "t0000001");
  EXPECT_EQ(rows[0].at("english_name"), "Chen, Mei-Ling") << "filled columns are kept";
  EXPECT_EQ(rows[0].at("source_files"), "bbbbbbbb.jpg|aaaaaaaa.jpg");
}

TEST(MergeRow, SecondReadingOnlyAddsItsImageAndTheLatestVerdict) {
  std::vector<ResultRow> rows = {passport_row()};
  ResultRow again = passport_row();
  again.erase("row_id");
  // The passport number isn't part of the key, so a different one still lands in this row, where
  // the filled value stays. mrz_validated works the other way and takes the latest reading, and an
  // empty incoming value doesn't create a column.
  again["passport_number"] = "399999999";
  again["mrz_validated"] = "true";
  again["source_files"] = "cccccccc.jpg";
  again["field_review"] = "";
  merge_row(rows, again, kYear);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("passport_number"), "300000001");
  EXPECT_EQ(rows[0].at("mrz_validated"), "true");
  EXPECT_EQ(rows[0].at("source_files"), "aaaaaaaa.jpg|cccccccc.jpg");
  EXPECT_EQ(rows[0].count("field_review"), 0u);
}

TEST(MergeRow, IncompleteKeysAlwaysAppend) {
  // Each case spoils one part of the key: missing, blank or empty. They keep the row_id of the
  // existing row, so an equal id must not cause a match either.
  const std::vector<ResultRow> cases = {
      [] {
        auto r = passport_row();
        r.erase("english_name");
        return r;
      }(),
      [] {
        auto r = passport_row();
        r["sex"] = " ";
        return r;
      }(),
      [] {
        auto r = passport_row();
        r["date_of_birth"] = "";
        return r;
      }(),
  };
  for (const auto& incoming : cases) {
    std::vector<ResultRow> rows = {passport_row()};
    merge_row(rows, incoming, kYear);
    EXPECT_EQ(rows.size(), 2u);
  }
  // An existing row with an incomplete key is never a target either.
  ResultRow partial = passport_row();
  partial["sex"] = "";
  std::vector<ResultRow> rows = {partial};
  ResultRow incoming = passport_row();
  incoming.erase("row_id");
  merge_row(rows, incoming, kYear);
  EXPECT_EQ(rows.size(), 2u);
}

TEST(MergeRow, OnlyTheFirstMatchReceivesTheRow) {
  // Two rows with the same key, differing only in row_id; the permit must go into the earlier one
  // and leave the other unchanged.
  ResultRow second = passport_row();
  second["row_id"] = "p0000002";
  std::vector<ResultRow> rows = {passport_row(), second};
  ResultRow incoming = permit_row();
  merge_row(rows, incoming, kYear);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("source_files"), "aaaaaaaa.jpg|bbbbbbbb.jpg");
  EXPECT_EQ(rows[1].at("source_files"), "aaaaaaaa.jpg");
}

// The row as the operator saved it: `updates` applied through the save's record of corrections.
ResultRow corrected(ResultRow stored, const ResultRow& updates) {
  // The updates and their record are worked out once, before the loop starts, so they compare
  // against the values stored before this save even though the loop then overwrites them.
  for (const auto& [k, v] : updates_recording_operator_edits(stored, updates))
    stored[k] = v;
  return stored;
}

// A later photo of the same passport (the same misreading, as a re-encoded copy gives) finds the
// row the operator corrected, adds its image and fills only what was left empty: every column the
// operator saved stands, even a Chinese name a passport would replace and a value the operator
// emptied.
TEST(MergeRow, KeepsWhatTheOperatorCorrected) {
  ResultRow read = passport_row();
  read["english_name"] = "CHEN MEI LNG";
  read["place_of_birth"] = "TAIPE1";
  struct Case {
    std::string name;
    ResultRow updates;
  };
  // The second and third cases change key columns, so the incoming reading no longer equals what
  // the row shows. It can match only through the recorded earlier values, such as "CHEN MEI LNG".
  const std::vector<Case> cases = {
      {"Chinese name", {{"chinese_name", "陳美鈴"}}},
      {"English name", {{"english_name", "CHEN MEI LING"}}},
      {"birth date and sex", {{"date_of_birth", "1980.02.01"}, {"sex", "M"}}},
      {"a value emptied", {{"place_of_birth", ""}}},
  };
  for (const auto& c : cases) {
    std::vector<ResultRow> rows = {corrected(read, c.updates)};
    ResultRow again = read;
    again.erase("row_id");
    again["chinese_name"] = "陳美玲";
    // In the last case the operator emptied this column, so "TAIPEI" must not fill it. Nationality
    // was never read or edited, so there an empty column does take the new value.
    again["place_of_birth"] = "TAIPEI";
    again["nationality"] = "TWN";
    again["source_files"] = "cccccccc.jpg";
    merge_row(rows, again, kYear);
    ASSERT_EQ(rows.size(), 1u) << c.name << ": the corrected row was not found";
    for (const auto& [column, value] : c.updates)
      EXPECT_EQ(rows[0].at(column), value) << c.name;
    EXPECT_EQ(rows[0].at("source_files"), "aaaaaaaa.jpg|cccccccc.jpg") << c.name;
    EXPECT_EQ(rows[0].at("nationality"), "TWN") << c.name << ": an empty column still fills";
  }
}

// The record keeps what recognition read before the first edit of each column, only for values
// a save changes, and never for the row's bookkeeping nor from the page.
TEST(OperatorEdits, RecordTheValueBeforeTheFirstEdit) {
  ResultRow row = passport_row();
  // Only the Chinese name enters the record here: sex is saved with the value it already had, and
  // source_files changes but is bookkeeping.
  row = corrected(row, {{"chinese_name", "陳美鈴"}, {"sex", "F"}, {"source_files", "x.jpg"}});
  // The second change of the Chinese name leaves the recorded "陳美玲" alone; the first change of the
  // English name adds "CHEN MEI LING".
  row = corrected(row, {{"chinese_name", "陳美齡"}, {"english_name", "CHEN MEILING"}});
  // A record sent with the updates is not taken: only the save keeps it.
  row = corrected(row, {{"operator_edits", R"({"sex":"M"})"}, {"english_name", "CHEN MEI LING"}});
  // The English name is back to its first reading, yet its entry stays in the record.
  EXPECT_EQ(row.at("operator_edits"),
            R"({"chinese_name":"陳美玲","english_name":"CHEN MEI LING"})");
  EXPECT_EQ(as_recognised(row).at("chinese_name"), "陳美玲");
  // as_recognised puts back recorded columns only, so the changed source_files keeps its new
  // value.
  EXPECT_EQ(as_recognised(row).at("source_files"), "x.jpg");
  EXPECT_TRUE(operator_edits(passport_row()).empty());
}

TEST(MergeRow, AppendedRowsGetAnIdUnlessTheyHaveOne) {
  std::vector<ResultRow> rows;
  merge_row(rows, permit_row(), kYear);
  // With no birth date or sex the key is incomplete, so this row is appended, and the id it brings
  // is kept.
  ResultRow with_id = {{"row_id", "given"}, {"english_name", "X"}};
  merge_row(rows, with_id, kYear);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(std::regex_match(rows[0].at("row_id"), std::regex("[0-9a-f]{8}")));
  EXPECT_EQ(rows[0].at("english_name_visible"), "CHEN MEI LING") << "kept in memory, not stored";
  EXPECT_EQ(rows[1].at("row_id"), "given");
}

}  // namespace
}  // namespace qjv
