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
}

TEST(ClaheTest, ClipsAndRedistributesExcess) {
  std::array<uint32_t, 256> h{};
  h[0] = 256;  // limit ceil(2 x 256 / 256) = 2, excess 254
  const auto c = clip_histogram(h, 2.0);
  EXPECT_EQ(c[0], 3u);
  EXPECT_EQ(c[1], 1u);
  EXPECT_EQ(c[253], 1u);
  EXPECT_EQ(c[254], 0u);
  uint32_t sum = 0;
  for (uint32_t v : c)
    sum += v;
  EXPECT_EQ(sum, 256u);
  // Excess of 600 over 256 bins: 2 each plus one more on bins 0 .. 87.
  std::array<uint32_t, 256> g{};
  g[100] = 1000;
  const auto d = clip_histogram(g, 1.0);  // limit ceil(1000 / 256) = 4, excess 996 = 3 x 256 + 228
  EXPECT_EQ(d[100], 4u + 3u + 1u);
  EXPECT_EQ(d[227], 4u);
  EXPECT_EQ(d[228], 3u);
}

TEST(ClaheTest, MappingFromTheCumulativeCount) {
  std::array<uint32_t, 256> flat{};
  flat.fill(1);
  const auto id = equalization_map(flat);
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(id[v], v);
  // One populated bin: everything maps to 0 (no spread to stretch).
  std::array<uint32_t, 256> one{};
  one[100] = 50;
  const auto m = equalization_map(one);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[100], 0);
  EXPECT_EQ(m[255], 0);
  // Two bins: the lower maps to 0, the upper to 255.
  std::array<uint32_t, 256> two{};
  two[50] = 10;
  two[200] = 10;
  const auto t = equalization_map(two);
  EXPECT_EQ(t[50], 0);
  EXPECT_EQ(t[199], 0);
  EXPECT_EQ(t[200], 255);
}

TEST(SharpenWeightTest, FlatAreasAreLeftAlone) {
  EXPECT_EQ(sharpen_weight(0), 0.0f);
  EXPECT_EQ(sharpen_weight(100), 0.0f);
  EXPECT_FLOAT_EQ(sharpen_weight(1050), 0.5f);
  EXPECT_EQ(sharpen_weight(2000), 1.0f);
  EXPECT_EQ(sharpen_weight(9000), 1.0f);
}

TEST(LumaTest, WeightsAndRounding) {
  EXPECT_EQ(luma_of(0, 0, 0), 0);
  EXPECT_EQ(luma_of(255, 255, 255), 255);
  EXPECT_EQ(luma_of(255, 0, 0), 76);   // 76.245
  EXPECT_EQ(luma_of(0, 255, 0), 150);  // 149.685
  EXPECT_EQ(luma_of(0, 0, 255), 29);   // 29.07
}

}  // namespace
}  // namespace qjv
