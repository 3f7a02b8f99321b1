#include "image/clahe.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(ClaheTest, ClipsAndRedistributesExcess) {
  Histogram h{};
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
  Histogram g{};
  g[100] = 1000;
  const auto d = clip_histogram(g, 1.0);  // limit ceil(1000 / 256) = 4, excess 996 = 3 x 256 + 228
  EXPECT_EQ(d[100], 4u + 3u + 1u);
  EXPECT_EQ(d[227], 4u);
  EXPECT_EQ(d[228], 3u);
}

TEST(ClaheTest, MappingFromTheCumulativeCount) {
  Histogram flat{};
  flat.fill(1);
  const auto id = equalization_map(flat);
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(id[v], v);
  // One populated bin: everything maps to 0 (no spread to stretch).
  Histogram one{};
  one[100] = 50;
  const auto m = equalization_map(one);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[100], 0);
  EXPECT_EQ(m[255], 0);
  // Two bins: the lower maps to 0, the upper to 255.
  Histogram two{};
  two[50] = 10;
  two[200] = 10;
  const auto t = equalization_map(two);
  EXPECT_EQ(t[50], 0);
  EXPECT_EQ(t[199], 0);
  EXPECT_EQ(t[200], 255);
}

TEST(ClaheTest, SmallerThanTheGridIsLeftAlone) {
  cv::Mat narrow(100, 7, CV_8UC1);
  cv::randu(narrow, 0, 256);
  const cv::Mat out = clahe(narrow, 2.0, 8);
  EXPECT_EQ(cv::norm(out, narrow, cv::NORM_INF), 0);
}

TEST(ClaheTest, StretchesALowContrastImageEverywhere) {
  // Values 100 .. 131 only: equalisation spreads them over most of 0 .. 255.
  cv::Mat grey(64, 64, CV_8UC1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      grey.at<uint8_t>(y, x) = static_cast<uint8_t>(100 + (x + y) % 32);
  const cv::Mat out = clahe(grey, 40.0, 2);
  double lo = 0, hi = 0;
  cv::minMaxLoc(out, &lo, &hi);
  EXPECT_LT(lo, 20);
  EXPECT_GT(hi, 235);
  // The mapping keeps the order of grey values within a tile.
  EXPECT_LT(out.at<uint8_t>(0, 1), out.at<uint8_t>(0, 2));
}

TEST(ClaheTest, ClipLimitCapsTheStretch) {
  // A uniform tile with one outlier value: clipping at 1 keeps the mapping close to flat.
  cv::Mat grey(32, 32, CV_8UC1, cv::Scalar(120));
  grey.at<uint8_t>(5, 5) = 200;
  const cv::Mat out = clahe(grey, 1.0, 1);
  // 1023 pixels of 120, limit ceil(1024 / 256) = 4: mostly spread evenly, so 120 maps near 120.
  EXPECT_NEAR(out.at<uint8_t>(0, 0), 120, 2);
}

}  // namespace
}  // namespace qjv
