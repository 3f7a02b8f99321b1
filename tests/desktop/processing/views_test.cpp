/*
 * Checks the read side of a run: the status, the result rows and the commands through which the
 * page asks for them. Rows are written to a project with the fixture, read back through
 * get_results and compared with the stored copy, because corrections made for display must not
 * reach the disk. Locked state and bad project IDs give idle or empty answers instead of errors.
 */
#include "processing/views.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/processing/run_fixture.hpp"

namespace qjv {
namespace {

TEST(RunViews, StatusIsIdleWithoutEntryWhileLockedOrForBadIds) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  EXPECT_EQ(status_json(get_status(fx.state(), id)).dump(),
            R"({"total":0,"preprocessed":0,"processed":0,"skipped":0,"failed":0,"status":"idle"})");
  // The initialiser order is status, total, preprocessed, processed, skipped, failed, so 5, 3, 2,
  // 1, 0 must come out under those keys. The JSON places status last, and comparing the dumped
  // text fixes the key order too.
  fx.state().project_status.with(
      [&](auto& m) { m[id] = ProjectStatus{"processing", 5, 3, 2, 1, 0}; });
  EXPECT_EQ(
      status_json(get_status(fx.state(), id)).dump(),
      R"({"total":5,"preprocessed":3,"processed":2,"skipped":1,"failed":0,"status":"processing"})");
  EXPECT_EQ(get_status(fx.state(), "20990101_000000_unknown").status, "idle");
  EXPECT_EQ(get_status(fx.state(), "a/b").status, "idle");
  // The entry with total 5 is still in the map, so idle and 0 here come from the lock alone.
  fx.state().unlocked = false;
  EXPECT_EQ(get_status(fx.state(), id).status, "idle");
  EXPECT_EQ(get_status(fx.state(), id).total, 0u);
}

TEST(RunViews, ResultsAreEmptyWhenLockedAndNeverWriteBack) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  fx.write_rows(id, {{{"row_id", "aaaa0001"}, {"english_name", "CHEN, MEI"}}});
  // The stored rows are captured before the read, so the later comparison would catch a
  // get_results that saves what it returns.
  const auto before = fx.rows(id);
  auto rows = get_results(fx.state(), id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("english_name"), "CHEN, MEI");
  EXPECT_EQ(fx.rows(id), before);
  EXPECT_TRUE(get_results(fx.state(), "..").empty());
  fx.state().unlocked = false;
  EXPECT_TRUE(get_results(fx.state(), id).empty());
}

TEST(RunViews, ResultsRepeatTheMrzComparisonForDisplayOnly) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  // A composite check digit that fails, over numbers read into each other's place.
  const std::string raw =
      "P<TWNCHIEN<<KAI<YU<<<<<<<<<<<<<<<<<<<<<<<<<<|3580240967TWN8109275F3109133X259044013<<<<91";
  fx.write_rows(id,
                {{{"row_id", "aaaa0001"},
                  {"passport_number", "X259044013"},
                  {"id_number", "358024096"},
                  {"date_of_birth", "1981/09/27"},
                  {"passport_expiry_date", "2031.09.13"},
                  {"mrz_validated", "false"},
                  {"mrz_raw", raw}},
                 {{"row_id", "aaaa0002"}, {"passport_number", "1"}, {"mrz_validated", "false"}}});
  const auto stored = fx.rows(id);
  const auto shown = get_results(fx.state(), id);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].at("passport_number"), "358024096");
  EXPECT_EQ(shown[0].at("id_number"), "X259044013");
  // The numbers are put back by the MRZ, but with the composite digit failing the row is shown as
  // manual, not true. The second row has no mrz_raw to compare, so its false stays.
  EXPECT_EQ(shown[0].at("mrz_validated"), "manual");
  EXPECT_EQ(shown[1].at("mrz_validated"), "false");
  EXPECT_EQ(fx.rows(id), stored);
}

// A flag stored by a run is shown as the values raise it now, with its reason and fields, so a
// flag nothing on the page can answer never shows; the stored row keeps what the run wrote.
TEST(RunViews, ResultsRecheckTheFieldsForDisplayOnly) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  // Another state's passport with no personal number, flagged by a run for the missing number.
  const std::string cze =
      "P<CZENOVAK<<JAN<<<<<<<<<<<<<<<<<<<<<<<<<<<<<|C123456788CZE8001014M3001019<<<<<<<<<<<<<<<6";
  // Three rows cover both directions. The first has a stored flag its values no longer justify.
  // The second has no flag but an expiry in 2098, and the third names a source file without any
  // document.
  fx.write_rows(id, {{{"row_id", "aaaa0001"},
                      {"english_name", "NOVAK, JAN"},
                      {"date_of_birth", "1980.01.01"},
                      {"passport_number", "C12345678"},
                      {"passport_expiry_date", "2030.01.01"},
                      {"mrz_validated", "true"},
                      {"mrz_raw", cze},
                      {"passport_source", "a.jpg"},
                      {"field_review", "1"}},
                     {{"row_id", "aaaa0002"},
                      {"english_name", "CHEN, MEI"},
                      {"date_of_birth", "1980.01.02"},
                      {"id_number", "A123456789"},
                      {"passport_number", "312345678"},
                      {"passport_expiry_date", "2098.01.04"},
                      {"passport_source", "b.jpg"}},
                     {{"row_id", "aaaa0003"}, {"source_files", "c.jpg"}}});
  const auto stored = fx.rows(id);
  const auto shown = get_results(fx.state(), id);
  ASSERT_EQ(shown.size(), 3u);
  // The key must be absent, not empty, for a row without a finding.
  EXPECT_EQ(shown[0].count("field_review"), 0u);
  EXPECT_EQ(shown[0].count("field_review_reason"), 0u);
  EXPECT_EQ(shown[1].at("field_review"), "1");
  EXPECT_EQ(shown[1].at("field_review_reason"), "date_range");
  EXPECT_EQ(shown[1].at("field_review_fields"), "passport_expiry_date");
  EXPECT_EQ(shown[2].at("field_review_reason"), "no_document");
  EXPECT_EQ(fx.rows(id), stored);
}

TEST(RunCommands, AnswerThePageThroughTheDispatcher) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  // The row names a.jpg as a source, so of the two files in the folder only b.png is still pending
  // and the count is 1.
  fx.write_rows(id, {{{"row_id", "aaaa0001"}, {"source_files", "a.jpg"}}});
  std::ofstream(fx.images(id) / "a.jpg") << "x";
  std::ofstream(fx.images(id) / "b.png") << "x";
  const nlohmann::json args = {{"projectId", id}};
  EXPECT_EQ(fx.app.invoke("count_pending_images", args).reply.value().dump(), "1");
  EXPECT_EQ(fx.app.invoke("get_results", args).reply.value().size(), 1u);
  EXPECT_EQ(fx.app.invoke("get_results", args).reply.value()[0]["row_id"], "aaaa0001");
  EXPECT_EQ(fx.app.invoke("get_status", args).reply.value()["status"], "idle");
  EXPECT_EQ(
      fx.app.invoke("start_processing", {{"projectId", "20990101_000000_none"}}).reply.error(),
      "Project not found");
  std::filesystem::remove(fx.images(id) / "b.png");
  // With b.png gone only the image already in a row is left, so the start succeeds with a total of
  // 0.
  EXPECT_EQ(fx.app.invoke("start_processing", args).reply.value().dump(), R"({"total":0})");
}

}  // namespace
}  // namespace qjv
