#include "processing/views.hpp"

#include <gtest/gtest.h>

#include "desktop/processing/run_fixture.hpp"

namespace qjv {
namespace {

TEST(RunViews, StatusIsIdleWithoutEntryWhileLockedOrForBadIds) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  EXPECT_EQ(status_json(get_status(fx.state(), id)).dump(),
            R"({"total":0,"preprocessed":0,"processed":0,"skipped":0,"failed":0,"status":"idle"})");
  fx.state().project_status.with(
      [&](auto& m) { m[id] = ProjectStatus{"processing", 5, 3, 2, 1, 0}; });
  EXPECT_EQ(
      status_json(get_status(fx.state(), id)).dump(),
      R"({"total":5,"preprocessed":3,"processed":2,"skipped":1,"failed":0,"status":"processing"})");
  EXPECT_EQ(get_status(fx.state(), "20990101_000000_unknown").status, "idle");
  EXPECT_EQ(get_status(fx.state(), "a/b").status, "idle");
  fx.state().unlocked = false;
  EXPECT_EQ(get_status(fx.state(), id).status, "idle");
  EXPECT_EQ(get_status(fx.state(), id).total, 0u);
}

TEST(RunViews, ResultsAreEmptyWhenLockedAndNeverWriteBack) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  fx.write_rows(id, {{{"row_id", "aaaa0001"}, {"english_name", "CHEN, MEI"}}});
  const auto before = fx.rows(id);
  auto rows = get_results(fx.state(), id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("english_name"), "CHEN, MEI");
  EXPECT_EQ(fx.rows(id), before);
  EXPECT_TRUE(get_results(fx.state(), "..").empty());
  fx.state().unlocked = false;
  EXPECT_TRUE(get_results(fx.state(), id).empty());
}

}  // namespace
}  // namespace qjv
