/*
 * Exercises the cropping of a tall scan to the part that holds the document, checking the
 * resulting size together with the diagnostic lines on stderr, which show the branch taken. A page
 * first passes an aspect test, then may lose its quieter half, and is finally trimmed below the
 * MRZ row if one is given. The face band and the trim are also tested on their own.
 */
#include "preprocess/half_split.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/preprocess/document_renders.hpp"
#include "core/preprocess/synthetic_pages.hpp"

namespace qjv {
namespace {

struct HalfRun {
  cv::Mat image;
  std::vector<std::string> lines;
};

// Capture has to begin before the split runs and end before the lines are read. The variable is
// removed afterwards so that later direct calls do not inherit it.
HalfRun run_half(const cv::Mat& image, std::optional<uint32_t> mrz_bottom) {
  ::setenv("QJV_DEBUG_HALF", "", 1);
  ::testing::internal::CaptureStderr();
  HalfRun r{half_page_split(image, mrz_bottom), {}};
  std::istringstream in(::testing::internal::GetCapturedStderr());
  ::unsetenv("QJV_DEBUG_HALF");
  for (std::string line; std::getline(in, line);)
    r.lines.push_back(line);
  return r;
}

// White page, text only in `region`.
cv::Mat page_with_text(int w, int h, const cv::Rect& region) {
  cv::Mat page(h, w, CV_8UC3, cv::Scalar(245, 245, 245));
  test::draw_text_lines(page, region, 40, 1.0, 11);
  return page;
}

TEST(HalfPageSplitTest, LandscapeIsOnlyTrimmedBelowTheMrz) {
  const cv::Mat page = page_with_text(1000, 600, {50, 50, 900, 500});
  // The MRZ row is simply handed in, so the drawn page needs no real MRZ.
  const HalfRun r = run_half(page, 400u);
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], "  HALF skip  1000x600 aspect_h/w=0.600 < 1.1");
  // The margin is a fortieth of the height, 600 / 40 = 15, which keeps rows 0 to 414.
  EXPECT_EQ(r.lines[1], "  HALF mrz-trim mrz_bottom=400 margin=15 h=600 -> crop=(0,0,1000,415)");
  EXPECT_EQ(r.image.size(), cv::Size(1000, 415));
  // Without the MRZ row nothing changes.
  EXPECT_EQ(half_page_split(page, std::nullopt).data, page.data);
}

TEST(HalfPageSplitTest, TierOneKeepsTheBusyHalfThenTrimsBelowTheMrz) {
  // 1000 x 1400, text across the whole width of the upper half only.
  const cv::Mat page = page_with_text(1000, 1400, {20, 20, 960, 640});
  const HalfRun r = run_half(page, std::nullopt);
  EXPECT_EQ(r.image.size(), cv::Size(1000, 784));
  ASSERT_GE(r.lines.size(), 2u);
  // Only the prefix is compared, since the densities after it depend on the drawn text.
  EXPECT_EQ(r.lines[0].rfind("  HALF input 1000x1400 top_d=", 0), 0u) << r.lines[0];
  EXPECT_EQ(r.lines[1], "  HALF tier1 keep_top crop=(0,0,1000,784)");
  // The same page upside down keeps rows 616 .. 1399; the MRZ row moves into the crop's pixels.
  cv::Mat flipped;
  cv::flip(page, flipped, -1);
  const HalfRun f = run_half(flipped, 1300u);
  ASSERT_GE(f.lines.size(), 3u);
  EXPECT_EQ(f.lines[1], "  HALF tier1 keep_bot crop=(0,616,1000,784)");
  // Row 1300 of the scan is row 1300 - 616 = 684 of the crop. The margin now follows the crop's
  // height, 784 / 40 rounded down to 19, so 703 rows stay.
  EXPECT_EQ(f.lines[2], "  HALF mrz-trim mrz_bottom=684 margin=19 h=784 -> crop=(0,0,1000,703)");
  EXPECT_EQ(f.image.size(), cv::Size(1000, 703));
}

TEST(HalfPageSplitTest, NothingDecisiveAndNoFaceLeavesThePage) {
  // Text fills both halves on either axis, so neither is clearly busier.
  const cv::Mat page = page_with_text(1000, 1400, {20, 20, 960, 1360});
  const HalfRun r = run_half(page, std::nullopt);
  EXPECT_EQ(r.image.data, page.data);
  EXPECT_EQ(r.lines.size(), 1u);  // the input line only
}

TEST(HalfBandCropTest, BandAroundTheHoldersFace) {
  const cv::Mat portrait = test::astronaut_id_photo();
  if (portrait.empty()) GTEST_SKIP() << "astronaut portrait not installed";
  // A passport page at the top of a tall scan, blank below.
  const cv::Mat pass = test::render_passport_page(12.0, 71.0, portrait);  // 1500 x 1056
  cv::Mat scan(2200, 1500, CV_8UC3, cv::Scalar(245, 245, 245));
  pass.copyTo(scan(cv::Rect(0, 0, pass.cols, pass.rows)));
  const auto band = half_band_crop(scan, "tier2");
  ASSERT_TRUE(band);
  // The band keeps its full height even when the face is so near the top that it starts at row 0.
  EXPECT_EQ(band->rows, 1210);  // 0.55 x 2200
  EXPECT_EQ(band->cols, 1500);
  EXPECT_FALSE(half_band_crop(test::render_text_page(800, 1200), "tier2"));
}

TEST(HalfMrzTrimTest, KeepsAMarginBelowTheBand) {
  const cv::Mat page(1000, 300, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(half_mrz_trim(page, 900).rows, 925);
  EXPECT_EQ(half_mrz_trim(page, 970).data, page.data);
  EXPECT_EQ(half_mrz_trim(page, 0).data, page.data);
  // A row beyond the image leaves the page as it is, like row 0.
  EXPECT_EQ(half_mrz_trim(page, 5000).data, page.data);
}

}  // namespace
}  // namespace qjv
