#include "project/merge.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace qjv {
namespace {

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
  EXPECT_EQ(r.count("english_name_visible"), 0u);
}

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
  ResultRow second = passport_row();
  second["row_id"] = "p0000002";
  std::vector<ResultRow> rows = {passport_row(), second};
  ResultRow incoming = permit_row();
  merge_row(rows, incoming, kYear);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("source_files"), "aaaaaaaa.jpg|bbbbbbbb.jpg");
  EXPECT_EQ(rows[1].at("source_files"), "aaaaaaaa.jpg");
}

TEST(MergeRow, AppendedRowsGetAnIdUnlessTheyHaveOne) {
  std::vector<ResultRow> rows;
  merge_row(rows, permit_row(), kYear);
  ResultRow with_id = {{"row_id", "given"}, {"english_name", "X"}};
  merge_row(rows, with_id, kYear);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(std::regex_match(rows[0].at("row_id"), std::regex("[0-9a-f]{8}")));
  EXPECT_EQ(rows[0].at("english_name_visible"), "CHEN MEI LING") << "kept in memory, not stored";
  EXPECT_EQ(rows[1].at("row_id"), "given");
}

}  // namespace
}  // namespace qjv
