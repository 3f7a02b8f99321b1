#include "preprocess/card_rules.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(CardEstimateTest, WorkedPermitPhotograph) {
  const auto e = estimate_card(1200, 900, {500, 300, 80, 100});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->x0, 397);
  EXPECT_EQ(e->y0, 171);
  EXPECT_EQ(e->x1, 999);
  EXPECT_EQ(e->y1, 566);
  EXPECT_EQ(e->face_cy, 350);
}

TEST(CardEstimateTest, RefusesTooSmallOrTooLargeShares) {
  // The same face in a much larger photograph covers about 4%.
  EXPECT_FALSE(estimate_card(3000, 2000, {500, 300, 80, 100}));
  // The estimate covers nearly all of a photograph only a little larger than the card.
  EXPECT_FALSE(estimate_card(560, 340, {110, 80, 80, 100}));
}

TEST(CardEstimateTest, FaceAtTheEdgeGoesNegativeWithoutWrapping) {
  // left = 40 - 124 < 0, top = 50 - 160 < 0: both clamp to 0 instead of wrapping around.
  const auto e = estimate_card(800, 600, {0, 0, 80, 100});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->x0, 0);
  EXPECT_EQ(e->y0, 0);
  EXPECT_EQ(e->x1, 40 - 124 + 564 + 19);
  EXPECT_EQ(e->y1, 50 - 160 + 357 + 19);
}

// A profile of `rows` bright rows with a dark run starting at `dark_from`.
std::vector<float> profile_with_dark_run(int rows, int dark_from, int dark_len) {
  std::vector<float> p(rows, 200.0f);
  for (int i = dark_from; i < std::min(rows, dark_from + dark_len); ++i)
    p[i] = 40.0f;
  return p;
}

TEST(CardEdgeSearchTest, OnlyALowRunCanRaiseTheBottomEdge) {
  // The worked span: 216 rows below row 350 (y1 566), hw 5, min_run 27.
  struct Case {
    int dark_from;
    std::optional<int> want_y1;  // none: y1 stays 566
  };
  const Case cases[] = {
      {150, 350 + 150 + 4},                      // the smoothed run starts where the dark rows do
      {95, 350 + 95 + 4},   {87, 350 + 87 + 4},  // 5 x 87 >= 2 x 216: the first start low enough
      {86, std::nullopt},                        // 5 x 86 < 432: in the upper 40%, kept
      {60, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto s = search_card_bottom(profile_with_dark_run(216, c.dark_from, 60), 350, 566);
    EXPECT_TRUE(s.contrasted);
    EXPECT_EQ(s.min_run, 27);
    ASSERT_TRUE(s.edge) << c.dark_from;
    EXPECT_EQ(s.y1, c.want_y1.value_or(566)) << c.dark_from;
  }
}

TEST(CardEdgeSearchTest, FlatOrShortRunsLeaveTheEdge) {
  // Range under 30 grey levels: no search, no TRIM line.
  std::vector<float> flat(216, 120.0f);
  flat[100] = 100.0f;
  const auto s = search_card_bottom(flat, 350, 566);
  EXPECT_FALSE(s.contrasted);
  EXPECT_EQ(s.y1, 566);
  // Dark runs shorter than min_run never count.
  const auto t = search_card_bottom(profile_with_dark_run(216, 150, 10), 350, 566);
  EXPECT_TRUE(t.contrasted);
  EXPECT_FALSE(t.edge);
  EXPECT_EQ(t.y1, 566);
}

TEST(CardEdgeSearchTest, FirstQualifyingRunDecidesEvenIfEarly) {
  // A long early run (upper 40%) blocks a later one.
  auto p = profile_with_dark_run(216, 20, 40);
  for (int i = 150; i < 216; ++i)
    p[i] = 40.0f;
  const auto s = search_card_bottom(p, 350, 566);
  ASSERT_TRUE(s.edge);
  EXPECT_LT(*s.edge, 40);
  EXPECT_EQ(s.y1, 566);
}

TEST(FaceWindowTest, AroundTheFaceOrTheMiddle) {
  const FaceWindow w = face_window(1000, 800, FaceRect{100, 200, 100, 150});
  EXPECT_EQ(w.x0, 70);
  EXPECT_EQ(w.y0, 155);
  EXPECT_EQ(w.x1, 230);
  EXPECT_EQ(w.y1, 395);
  const FaceWindow edge = face_window(1000, 800, FaceRect{950, 700, 100, 150});
  EXPECT_EQ(edge.x1, 999);
  EXPECT_EQ(edge.y1, 799);
  const FaceWindow none = face_window(1000, 800, std::nullopt);
  EXPECT_EQ(none.x0, 150);
  EXPECT_EQ(none.y0, 120);
  EXPECT_EQ(none.x1, 850);
  EXPECT_EQ(none.y1, 680);
}

TEST(TrimCutsTest, StopsAtContentAndAtTheLimits) {
  // 100 x 100 with content from row 10 and column 5; no content in the last rows or columns.
  std::vector<int> rows(100, 0), cols(100, 0);
  for (int i = 10; i < 100; ++i)
    rows[i] = 90;
  for (int j = 5; j < 100; ++j)
    cols[j] = 90;
  const FaceWindow centre{40, 40, 60, 60};
  const auto c = trim_cuts(rows, cols, centre);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->top, 10);
  EXPECT_EQ(c->left, 5);
  EXPECT_EQ(c->bottom, 0);
  EXPECT_EQ(c->right, 0);
  // Without content the cut stops at 18%, or at the face window if that is nearer.
  std::vector<int> empty(100, 0);
  const auto d = trim_cuts(empty, empty, FaceWindow{5, 40, 60, 60});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->top, 18);
  EXPECT_EQ(d->left, 5);
  EXPECT_EQ(d->bottom, 18);
  EXPECT_EQ(d->right, 18);
  // 45% of the width is enough; just below is not.
  std::vector<int> rows45(100, 44);
  rows45[3] = 45;
  const auto e = trim_cuts(rows45, cols, centre);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->top, 3);
}

TEST(TrimCutsTest, FaceWindowAtTheEdgesBlocksCuts) {
  std::vector<int> empty_rows(300, 0), cols(300, 300);
  const auto c = trim_cuts(empty_rows, cols, FaceWindow{100, 0, 200, 299});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->top, 0);
  EXPECT_EQ(c->bottom, 0);
}

TEST(MatteVerdictTest, DecidesBetweenUntrimmedPaintedAndTrimmed) {
  struct Case {
    int w2, h2;
    long long painted;
    MatteChoice want;
    float total;
  };
  // Against a 100 x 100 original.
  const Case cases[] = {
      {90, 100, 0, MatteChoice::Untrimmed, 0.1f},       // 10% trim, nothing painted
      {70, 100, 3500, MatteChoice::TrimmedOnly, 0.3f},  // 50% painted counts as 0
      {90, 100, 1800, MatteChoice::TrimmedAndPainted, 0.28f},
      {100, 100, 2000, MatteChoice::TrimmedAndPainted, 0.2f},
  };
  for (const Case& c : cases) {
    const MatteVerdict v = judge_matte(c.w2, c.h2, 100, 100, c.painted);
    EXPECT_EQ(v.choice, c.want) << c.w2 << " " << c.painted;
    EXPECT_NEAR(v.total, c.total, 1e-5);
  }
}

}  // namespace
}  // namespace qjv
