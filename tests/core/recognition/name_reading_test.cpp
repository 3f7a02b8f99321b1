// Name re-reading: the crop, and the rule that decides whether a read name replaces the current
// one.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "core/project/store_test_support.hpp"
#include "image/image.hpp"
#include "recognition/name_reading.hpp"

namespace qjv {
namespace {

using TempDir = testing_support::ScratchDir;

void write_blank(const std::filesystem::path& p, int w, int h) {
  ASSERT_TRUE(write_jpeg(p, cv::Mat(h, w, CV_8UC3, cv::Scalar(200, 200, 200)), 90).ok());
}

TEST(NameCrop, RectangleAndEnlargement) {
  TempDir dir;
  struct Case {
    int w, h;
    int crop_w, crop_h;
  } cases[] = {
      {1000, 1400, 760, 840},   // 280-660 x 280-700, narrow: doubled
      {4000, 3000, 1520, 900},  // wide enough: as cut
      {1, 1, 2, 2},             // the rectangle never collapses
  };
  for (const auto& c : cases) {
    const auto src = dir.path() / fmt::format("{}x{}.pp.jpg", c.w, c.h);
    write_blank(src, c.w, c.h);
    const auto crop = dir.path() / "made" / "later" / name_crop_path(src).filename();
    ASSERT_TRUE(crop_name_roi(src, crop).ok()) << c.w;
    auto read = read_image_file(crop);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->cols, c.crop_w) << c.w;
    EXPECT_EQ(read->rows, c.crop_h) << c.w;
  }
  EXPECT_EQ(name_crop_path("/p/images/a1b2.pp.jpg"), "/p/images/a1b2.pp.name.jpg");
  EXPECT_FALSE(crop_name_roi(dir.path() / "missing.jpg", dir.path() / "x.name.jpg").ok());
}

TEST(NameCrop, RemoveIsQuietWhenGone) {
  TempDir dir;
  const auto crop = dir.path() / "a.name.jpg";
  std::ofstream(crop) << "x";
  ::testing::internal::CaptureStderr();
  remove_name_roi_image(crop);
  remove_name_roi_image(crop);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(crop));
}

TEST(NameFilter, KeepsCjkAndNameDots) {
  EXPECT_EQ(filter_cjk_name("姓 名：陳 大文 CHEN"), "姓名陳大文");
  EXPECT_EQ(filter_cjk_name("阿里·木罕"), "阿里·木罕");
  EXPECT_EQ(filter_cjk_name("𠀋x㐀"), "𠀋㐀");  // extension B and A
  EXPECT_EQ(filter_cjk_name("·・"), std::nullopt);
  EXPECT_EQ(filter_cjk_name("CHEN, TAI-MAN"), std::nullopt);
  EXPECT_EQ(filter_cjk_name(""), std::nullopt);
}

TEST(NameApply, AcceptanceTable) {
  struct Case {
    const char* current;  // nullptr: unset
    const char* english;
    const char* answer;
    bool accepted;
    const char* name_after;
  } cases[] = {
      {"陳大", "CHEN, TAI-MAN", "陳大文\nCHEN TAI MAN\n", true, "陳大文"},
      {"陳大", "CHEN, TAI-MAN JR", "陳大文", false, "陳大"},
      {"陳大", "CHEN, TAI-MAN", "大陳文", false, "陳大"},
      {"CHEN", "CHEN, TAI-MAN", "陳大文", true, "陳大文"},
      {nullptr, "CHEN, TAI-MAN", "陳大", false, nullptr},
      {nullptr, "CHEN, TAI-MAN", "陳大文", true, "陳大文"},
      {"陳大文", "CHEN, TAI-MAN", "陳大文", false, "陳大文"},  // no more characters
      // The first line that passes wins; the label line is too short for three words.
      {"淑子", "HSIAO, SHU-TZU", "姓名/Name\nHSIAO, SHU-TZU\r\n蕭 淑 子\n國籍", true, "蕭淑子"},
      // JSON: "chinese_name" that is no string falls back to "name".
      {"陳大", "CHEN, TAI-MAN", R"({"chinese_name": 5, "name": "陳大文"})", true, "陳大文"},
      {"陳大", "CHEN, TAI-MAN", "Sure: ```json\n{\"chinese_name\": \"陳大文\"}\n```", true,
       "陳大文"},
      // An English name without words sets no bound on the length.
      {"", "", "陳", true, "陳"},
      {nullptr, nullptr, "陳大", true, "陳大"},
  };
  for (const auto& c : cases) {
    ResultRow row;
    if (c.current) row["chinese_name"] = c.current;
    if (c.english) row["english_name"] = c.english;
    EXPECT_EQ(apply_name_ocr(row, c.answer), c.accepted) << c.answer;
    if (c.name_after)
      EXPECT_EQ(row["chinese_name"], c.name_after) << c.answer;
    else
      EXPECT_EQ(row.count("chinese_name"), 0u) << c.answer;
  }
}

TEST(NameApply, RecheckClearsTheReviewFlag) {
  ResultRow row{{"chinese_name", "陳大"}, {"english_name", "CHEN, TA-WEN"}, {"name_review", "1"}};
  ASSERT_TRUE(apply_name_ocr(row, "陳大文"));
  EXPECT_EQ(row.count("name_review"), 0u);
}

}  // namespace
}  // namespace qjv
