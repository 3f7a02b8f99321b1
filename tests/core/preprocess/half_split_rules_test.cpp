#include "preprocess/half_split_rules.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(HalfCutTest, DecidesFromDensityPairs) {
  struct Case {
    HalfDensities d;
    HalfCut want;
  };
  const Case cases[] = {
      // Quiet halves on both axes.
      {{0.005, 0.004, 0.005, 0.004}, HalfCut::None},
      // Top busy, bottom quiet, horizontal pair balanced.
      {{0.02, 0.005, 0.01, 0.01}, HalfCut::Vertical},
      // Both at least 0.012: the vertical pair does not qualify.
      {{0.02, 0.013, 0.01, 0.01}, HalfCut::None},
      {{0.02, 0.013, 0.03, 0.002}, HalfCut::Horizontal},
      // Qualifies, but 0.02 < 1.8 x 0.0115: not decisive.
      {{0.02, 0.0115, 0.01, 0.01}, HalfCut::None},
      // Just over 1.8 times is decisive.
      {{0.0182, 0.01, 0.0, 0.0}, HalfCut::Vertical},
      // Both decisive: the stronger ratio wins, vertical on a tie.
      {{0.02, 0.005, 0.03, 0.005}, HalfCut::Horizontal},
      {{0.03, 0.005, 0.02, 0.005}, HalfCut::Vertical},
      {{0.02, 0.005, 0.02, 0.005}, HalfCut::Vertical},
      // A blank half (density 0) is measured against 1e-6.
      {{0.02, 0.0, 0.04, 0.0}, HalfCut::Horizontal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_half_cut(c.d), c.want)
        << c.d.top << " " << c.d.bot << " " << c.d.left << " " << c.d.right;
  }
}

TEST(HalfCutTest, KeepsTheBusierHalfWithOverlap) {
  struct Case {
    int w, h;
    HalfCut cut;
    HalfDensities d;
    PixelBox box;
    const char* keep;
  };
  const Case cases[] = {
      // 1000 x 1400: rows 0 .. 783 (700 + 84), or 616 .. 1399 with the densities exchanged.
      {1000, 1400, HalfCut::Vertical, {0.02, 0.005, 0, 0}, {0, 0, 1000, 784}, "keep_top"},
      {1000, 1400, HalfCut::Vertical, {0.005, 0.02, 0, 0}, {0, 616, 1000, 784}, "keep_bot"},
      // Equal densities keep the top (and the left).
      {1000, 1400, HalfCut::Vertical, {0.02, 0.02, 0, 0}, {0, 0, 1000, 784}, "keep_top"},
      {1500, 1000, HalfCut::Horizontal, {0, 0, 0.002, 0.03}, {720, 0, 780, 1000}, "keep_right"},
      {1500, 1000, HalfCut::Horizontal, {0, 0, 0.03, 0.002}, {0, 0, 780, 1000}, "keep_left"},
  };
  for (const Case& c : cases) {
    const HalfKeep k = half_keep_box(c.w, c.h, c.cut, c.d);
    EXPECT_EQ(k.box, c.box) << c.keep;
    EXPECT_EQ(k.keep, c.keep);
  }
}

TEST(HalfCutTest, ClosedSinglePageGuard) {
  EXPECT_TRUE(closed_single_page(0.02, 0.019));
  EXPECT_FALSE(closed_single_page(0.02, 0.018));
  EXPECT_FALSE(closed_single_page(0.0, 0.5));
}

TEST(HalfBandTest, BandAroundTheFace) {
  struct Case {
    int h, face_y;
    bool chained;
    std::optional<BandRows> want;
  };
  const Case cases[] = {
      {1500, 600, false, BandRows{353, 825}},  // rows 353 .. 1177
      {1000, 500, true, BandRows{80, 920}},    // rows 80 .. 999
      // Face centre near the top: the band starts at row 0.
      {1000, 100, false, BandRows{0, 550}},
      // Within the top or bottom fifteenth: skipped.
      {1500, 99, false, std::nullopt},
      {1500, 1401, false, std::nullopt},
      {1500, 100, false, BandRows{0, 825}},
      // Chained on a short image: the band reaches the bottom edge.
      {100, 50, true, BandRows{8, 92}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(face_band_rows(c.h, c.face_y, c.chained), c.want) << c.h << " " << c.face_y;
  }
}

TEST(HalfMrzTrimTest, CutsMarginBelowTheMrz) {
  struct Case {
    int h, d;
    std::optional<int> keep;
  };
  const Case cases[] = {
      {1000, 900, 925},           // margin 25: rows 0 .. 924
      {1000, 970, std::nullopt},  // only 5 rows would go, fewer than 40
      {1000, 0, std::nullopt},   {1000, 1000, std::nullopt}, {200, 100, 108},  // margin raised to 8
  };
  for (const Case& c : cases) {
    const auto t = mrz_trim_rows(c.h, c.d);
    ASSERT_EQ(t.has_value(), c.keep.has_value()) << c.h << " " << c.d;
    if (t) {
      EXPECT_EQ(t->keep_rows, *c.keep);
    }
  }
}

}  // namespace
}  // namespace qjv
