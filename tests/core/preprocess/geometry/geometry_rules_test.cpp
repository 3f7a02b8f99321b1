#include "preprocess/geometry/geometry_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qjv {
namespace {

TEST(SkewSearchTest, CoarseMediumFineFindsThePeak) {
  std::vector<float> tried;
  const auto peak = [&](float d) {
    tried.push_back(d);
    return 100.0 - std::fabs(d - 5.3);
  };
  const SkewSearch s = search_skew(peak, 8.0f);
  // The coarse search tries -8, -3, 2 and 7 after 0.
  ASSERT_GE(tried.size(), 5u);
  EXPECT_EQ(std::vector<float>(tried.begin(), tried.begin() + 5),
            (std::vector<float>{0, -8, -3, 2, 7}));
  EXPECT_FLOAT_EQ(s.angle, 5.3f);
  EXPECT_DOUBLE_EQ(s.base, 100.0 - 5.3);
  // 4 coarse + 12 medium (-3 .. 8) + 41 fine, besides 0.
  EXPECT_EQ(tried.size(), 1u + 4u + 12u + 41u);
}

TEST(SkewSearchTest, NeverBeyondTheLargestAngle) {
  const auto past = [](float d) { return 100.0 - std::fabs(d + 9.0); };
  const SkewSearch s = search_skew(past, 8.0f);
  EXPECT_FLOAT_EQ(s.angle, -8.0f);
}

TEST(SkewSearchTest, TiesKeepTheEarlierAngle) {
  const SkewSearch s = search_skew([](float) { return 5.0; }, 8.0f);
  EXPECT_EQ(s.angle, 0.0f);
  EXPECT_FALSE(skew_worth_rotating(s));
}

TEST(SkewSearchTest, SmallOrWeakSkewsAreNotRotated) {
  struct Case {
    SkewSearch s;
    bool rotate;
  };
  const Case cases[] = {
      {{0.2f, 100, 200}, false},   // under 0.3 degrees
      {{-0.2f, 100, 200}, false},  // either way
      {{2.0f, 100, 104}, false},   // under 5% better
      {{2.0f, 100, 106}, true},   {{0.3f, 100, 106}, true},
      {{1.0f, 0, 5}, true},  // no base variance: only the angle counts
  };
  for (const Case& c : cases)
    EXPECT_EQ(skew_worth_rotating(c.s), c.rotate) << c.s.angle;
}

TEST(RotatedCanvasTest, HoldsTheTurnedPage) {
  EXPECT_EQ(rotated_canvas(1000, 600, 5.0f), (PixelSize{1049, 685}));
  EXPECT_EQ(rotated_canvas(1000, 600, -5.0f), (PixelSize{1049, 685}));
  EXPECT_EQ(rotated_canvas(1000, 600, 0.0f), (PixelSize{1000, 600}));
}

std::vector<float> bright_with_gutter(int w, float outer, float gutter) {
  std::vector<float> m(w, outer);
  for (int x = w / 2 - 50; x < w / 2 + 50; ++x)
    m[x] = gutter;
  return m;
}

TEST(SpreadGutterTest, NeedsBrightPagesAndADarkerMiddle) {
  EXPECT_TRUE(spread_has_gutter(bright_with_gutter(2000, 200, 100)));
  // A dark spread whose outer columns average 100 or less is never split.
  EXPECT_FALSE(spread_has_gutter(bright_with_gutter(2000, 100, 20)));
  // A gutter only 10% darker is not one.
  EXPECT_FALSE(spread_has_gutter(bright_with_gutter(2000, 200, 180)));
}

TEST(SpreadGutterTest, GutterIsTheFirstQuietestColumn) {
  std::vector<int> edges(2000, 10);
  for (int x = 1200; x <= 1210; ++x)
    edges[x] = 0;
  // Half-window 50: the windows from 1160 to 1250 hold all the quiet columns.
  EXPECT_EQ(spread_gutter_column(edges), 1160);
}

TEST(SpreadKeepTest, KeepsTheBusierLowerPage) {
  struct Case {
    double dl, dr;
    std::optional<PixelBox> want;
  };
  const Case cases[] = {
      {0.01, 0.02, PixelBox{960, 0, 1040, 1000}},
      {0.02, 0.0, PixelBox{0, 0, 1040, 1000}},
      {0.015, 0.01, std::nullopt},  // 1.5 : 1 leaves the spread whole
      {0.01, 0.015, std::nullopt},
      {0.0, 0.0, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spread_keep_columns(2000, 1000, 1000, c.dl, c.dr), c.want) << c.dl << " " << c.dr;
}

}  // namespace
}  // namespace qjv
