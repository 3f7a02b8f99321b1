#include "preprocess/enhance_rules.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(ContentCropBoxTest, CropsOnlyWhenTheBrightPartIsClearlySmaller) {
  // 95% by 95%: kept whole.
  EXPECT_FALSE(content_crop_box(2, 96, 2, 96, 100, 100));
  // 95% by 80%: cropped with a 5-pixel margin, clamped to the image.
  EXPECT_EQ(content_crop_box(2, 96, 10, 89, 100, 100), (PixelBox{0, 5, 100, 90}));
  // Interior box: exactly 5 pixels around it.
  EXPECT_EQ(content_crop_box(20, 59, 30, 69, 100, 100), (PixelBox{15, 25, 50, 50}));
  // No box wider and taller than one pixel.
  EXPECT_FALSE(content_crop_box(10, 10, 0, 50, 100, 100));
  EXPECT_FALSE(content_crop_box(0, 50, 7, 7, 100, 100));
}

TEST(LimitedSizeTest, ScalesTheLongerSideDown) {
  EXPECT_EQ(limited_size(4000, 3000, 2044), (PixelSize{2044, 1533}));
  EXPECT_EQ(limited_size(3000, 4000, 2044), (PixelSize{1533, 2044}));
  EXPECT_FALSE(limited_size(2044, 1000, 2044));
  EXPECT_FALSE(limited_size(100, 50, 2044));
  // The short side never collapses to 0.
  EXPECT_EQ(limited_size(10000, 1, 2044), (PixelSize{2044, 1}));
}

TEST(HighlightCurveTest, CompressesAboveTheKnee) {
  const auto c = highlight_curve(220, 240);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[220], 220);
  EXPECT_EQ(c[221], 221);
  EXPECT_EQ(c[254], 239);
  EXPECT_EQ(c[255], 240);
  // Knee not below the ceiling: identity.
  const auto id = highlight_curve(240, 220);
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(id[v], v);
}

TEST(IlluminationGainTest, ClampedRatioToTheMedian) {
  EXPECT_EQ(illumination_gain(20, 200), 1.0);
  EXPECT_EQ(illumination_gain(240, 200), 1.0);
  EXPECT_EQ(illumination_gain(100, 200), 1.35);
  EXPECT_EQ(illumination_gain(200, 100), 0.75);
  EXPECT_DOUBLE_EQ(illumination_gain(100, 120), 1.2);
  EXPECT_DOUBLE_EQ(illumination_gain(30, 36), 1.2);
  EXPECT_DOUBLE_EQ(illumination_gain(230, 207), 0.9);
}

TEST(HistogramMedianTest, MoreThanHalfAtOrBelow) {
  std::array<uint32_t, 256> h{};
  h[0] = 5;
  h[10] = 5;
  EXPECT_EQ(histogram_median(h), 10);  // 5 of 10 is not more than half
  h[0] = 6;
  h[10] = 4;
  EXPECT_EQ(histogram_median(h), 0);
  // Index n / 2 of the sorted values: 1 3 7 9 gives 7.
  std::array<uint32_t, 256> four{};
  four[1] = four[3] = four[7] = four[9] = 1;
  EXPECT_EQ(histogram_median(four), 7);
  EXPECT_EQ(histogram_median(std::array<uint32_t, 256>{}), 0);
}

TEST(SharpenWeightTest, FlatAreasAreLeftAlone) {
  EXPECT_EQ(sharpen_weight(0), 0.0f);
  EXPECT_EQ(sharpen_weight(100), 0.0f);
  EXPECT_FLOAT_EQ(sharpen_weight(1050), 0.5f);
  EXPECT_EQ(sharpen_weight(2000), 1.0f);
  EXPECT_EQ(sharpen_weight(9000), 1.0f);
}

}  // namespace
}  // namespace qjv
