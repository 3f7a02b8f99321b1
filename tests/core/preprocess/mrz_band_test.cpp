#include <gtest/gtest.h>

#include <cstdlib>

#include "core/preprocess/document_renders.hpp"
#include "image/image.hpp"
#include "preprocess/doc_features/mrz_band.hpp"

namespace qjv {
namespace {

TEST(MrzBand, BandNearEachEdgeGivesThatSide) {
  const cv::Mat page = test::render_passport_page(10.0);
  struct Case {
    const char* name;
    cv::Mat image;
    Side side;
  };
  const Case cases[] = {
      {"as drawn", page, Side::Bottom},
      {"half turn", turn_half(page), Side::Top},
      {"quarter clockwise", turn_quarter_cw(page), Side::Left},
      {"quarter counter-clockwise", turn_quarter_ccw(page), Side::Right},
  };
  for (const Case& c : cases) {
    const MrzBand band = detect_mrz_band(c.image, kMrzMinThicknessInput);
    ASSERT_TRUE(band.side.has_value()) << c.name;
    EXPECT_EQ(*band.side, c.side) << c.name;
    // A band close to the edge that spans most of the page scores well above the passport bar.
    EXPECT_GT(band.score, 0.5f) << c.name;
    EXPECT_LE(band.score, 1.0f) << c.name;
  }
}

TEST(MrzBand, BoxIsInInputPixelsAndCoversBothLines) {
  const cv::Mat page = test::render_passport_page(10.0);  // 1250 x 880, MRZ rows from 71 mm
  const MrzBand band = detect_mrz_band(page, kMrzMinThicknessInput);
  ASSERT_EQ(band.side, Side::Bottom);
  EXPECT_NEAR(band.x, 65, 25);
  EXPECT_GT(band.width, 1000u);
  EXPECT_LE(band.x + band.width, 1250u);
  EXPECT_NEAR(band.y, 710, 20);
  EXPECT_NEAR(band.y + band.height, 710 + 67, 20);  // two rows of 2.4 mm, 4.3 mm apart
  // The same page drawn at half the resolution gives the same band at half the coordinates.
  const MrzBand small = detect_mrz_band(test::render_passport_page(5.0), kMrzMinThicknessInput);
  ASSERT_EQ(small.side, Side::Bottom);
  EXPECT_NEAR(small.y * 2.0, band.y, 12);
  EXPECT_NEAR(small.score, band.score, 0.05f);
}

TEST(MrzBand, BandInTheMiddleIsRejected) {
  const cv::Mat page = test::render_passport_page(10.0, 40.0);
  EXPECT_FALSE(detect_mrz_band(page, kMrzMinThicknessInput).side.has_value());
  EXPECT_FALSE(detect_mrz_band(page, kMrzMinThicknessPassportBottom).side.has_value());
}

TEST(MrzBand, ThinBandNeedsTheLowerThicknessLimit) {
  // The page on a tall white sheet: the band is under 6% of the sheet's height, above 3.5%.
  const cv::Mat page = test::render_passport_page(10.0);
  cv::Mat sheet(1500, 1250, CV_8UC3, cv::Scalar(250, 250, 250));
  page.copyTo(sheet(cv::Rect(0, 1500 - 880, 1250, 880)));
  EXPECT_FALSE(detect_mrz_band(sheet, kMrzMinThicknessInput).side.has_value());
  const MrzBand thin = detect_mrz_band(sheet, kMrzMinThicknessPassportBottom);
  ASSERT_TRUE(thin.side.has_value());
  EXPECT_EQ(*thin.side, Side::Bottom);
}

TEST(MrzBand, SmallOrFeaturelessImagesHaveNoBand) {
  EXPECT_FALSE(detect_mrz_band(cv::Mat(1000, 199, CV_8UC3, cv::Scalar(0)), 0.06f).side);
  EXPECT_FALSE(detect_mrz_band(cv::Mat(199, 1000, CV_8UC3, cv::Scalar(0)), 0.06f).side);
  EXPECT_FALSE(detect_mrz_band(cv::Mat(600, 800, CV_8UC3, cv::Scalar(255, 255, 255)), 0.06f).side);
  EXPECT_FALSE(detect_mrz_band(test::render_text_page(1240, 1754), 0.06f).side);
}

TEST(MrzBand, RectStructuringElementIsAnchoredAtItsCentre) {
  const auto m = rect_structuring_element(4, 3);
  ASSERT_EQ(m.size(), 12u);
  EXPECT_EQ(m.front(), cv::Point(-2, -1));
  EXPECT_EQ(m.back(), cv::Point(1, 1));
  EXPECT_EQ(rect_structuring_element(1, 1), std::vector<cv::Point>{cv::Point(0, 0)});
  EXPECT_EQ(rect_structuring_element(127, 127).size(), 127u * 127u);
  EXPECT_TRUE(rect_structuring_element(0, 5).empty());
  EXPECT_TRUE(rect_structuring_element(128, 1).empty());
}

TEST(MrzBand, ProfilePeaks) {
  struct Case {
    std::vector<int> profile;
    int peaks;
  };
  const Case cases[] = {
      {{}, 0},
      {{0, 0, 200, 0}, 0},  // four values have no inner positions
      {{0, 0, 200, 0, 0}, 1},
      {{0, 0, 119, 0, 0}, 0},       // must exceed 119
      {{0, 0, 200, 200, 0, 0}, 1},  // a flat top counts once, at its first position
      {{0, 100, 150, 200, 0, 0}, 1},
      {{0, 200, 150, 0, 0}, 0},  // below its left neighbour
      {{0, 0, 200, 0, 0, 200, 0, 0}, 2},
      {{0, 0, 200, 201, 0, 0}, 1},  // rising into the next counts the later one
  };
  for (const Case& c : cases)
    EXPECT_EQ(count_profile_peaks(c.profile), c.peaks);
}

TEST(MrzBand, DiagnosticLinesWhenSwitchedOn) {
  const cv::Mat page = test::render_passport_page(5.0);
  ::setenv("QJV_DEBUG_MRZ", "", 1);
  testing::internal::CaptureStderr();
  detect_mrz_band(page, kMrzMinThicknessInput);
  const std::string out = testing::internal::GetCapturedStderr();
  ::unsetenv("QJV_DEBUG_MRZ");
  EXPECT_EQ(out.rfind("  resized=625x440 scale=1.000\n", 0), 0u) << out;
  EXPECT_NE(out.find("  [H] otsu_level="), std::string::npos);
  EXPECT_NE(out.find("  [V] otsu_level="), std::string::npos);
  EXPECT_NE(out.find(" ok=true\n"), std::string::npos);
  EXPECT_NE(out.find("aspect_ok=false\n"), std::string::npos);

  testing::internal::CaptureStderr();
  detect_mrz_band(page, kMrzMinThicknessInput);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qjv
