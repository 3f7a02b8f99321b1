#include "engine/ppocr/text_detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/engine/ppocr/ppocr_test_support.hpp"

namespace qjv {
namespace {

using testing::open_session;
using testing::tiny_models_dir;

// A w x h probability map with the listed rectangles (inclusive) set to `p`.
struct Map {
  int w, h;
  std::vector<float> p;
  Map(int width, int height) : w(width), h(height), p(static_cast<size_t>(width) * height, 0.f) {}
  Map& fill(int x0, int y0, int x1, int y1, float v = 1.0f) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        p[static_cast<size_t>(y) * w + x] = v;
    return *this;
  }
  Map& set(std::initializer_list<std::pair<int, int>> pts, float v = 1.0f) {
    for (auto [x, y] : pts)
      p[static_cast<size_t>(y) * w + x] = v;
    return *this;
  }
  std::vector<TextBox> boxes(int width, int height) const {
    return boxes_from_probability_map(p, w, h, width, height);
  }
};

TEST(TextDetector, ModelSize) {
  struct Case {
    int w, h, mw, mh;
  };
  for (const Case& c : {Case{2000, 1000, 960, 480}, Case{1000, 700, 960, 672}, Case{20, 20, 32, 32},
                        Case{40, 70, 32, 64}, Case{2044, 1439, 960, 672}, Case{960, 960, 960, 960},
                        Case{100, 3000, 32, 960}}) {
    EXPECT_EQ(detection_model_size(c.w, c.h), cv::Size(c.mw, c.mh)) << c.w << "x" << c.h;
  }
}

TEST(TextDetector, InputPlanesAreBlueGreenRedNormalised) {
  cv::Mat rgb(32, 32, CV_8UC3, cv::Scalar(255, 0, 51));  // R 255, G 0, B 51
  const std::vector<float> in = detection_input(rgb, {32, 32});
  ASSERT_EQ(in.size(), 3u * 32 * 32);
  EXPECT_FLOAT_EQ(in[0], (51 / 255.0f - 0.485f) / 0.229f);
  EXPECT_FLOAT_EQ(in[1024], (0 - 0.456f) / 0.224f);
  EXPECT_FLOAT_EQ(in[2048 + 1023], (1.0f - 0.406f) / 0.225f);
}

TEST(TextDetector, ComponentFilters) {
  // Seven pixels inside 3 x 3: too few. Eight (a ring): kept.
  Map seven(40, 40), eight(40, 40);
  seven.fill(5, 5, 7, 7).set({{6, 6}, {7, 7}}, 0.0f);
  eight.fill(5, 5, 7, 7).set({{6, 6}}, 0.0f);
  EXPECT_TRUE(seven.boxes(40, 40).empty());
  EXPECT_EQ(eight.boxes(40, 40).size(), 1u);

  // A line one pixel tall and 40 long: too thin.
  EXPECT_TRUE(Map(64, 32).fill(10, 10, 49, 10).boxes(64, 32).empty());

  // Mean probability exactly 0.5 is kept, just below is dropped; 0.3 itself is not text.
  EXPECT_EQ(Map(32, 32).fill(4, 4, 10, 10, 0.5f).boxes(32, 32).size(), 1u);
  EXPECT_TRUE(Map(32, 32).fill(4, 4, 10, 10, 0.49f).boxes(32, 32).empty());
  EXPECT_TRUE(Map(32, 32).fill(4, 4, 10, 10, 0.3f).boxes(32, 32).empty());
}

// The box without its rotated corners.
TextBox upright(const TextBox& b) {
  return {b.x0, b.y0, b.x1, b.y1};
}

TEST(TextDetector, GrowthAndScaleBack) {
  // cols 10..29, rows 5..14: bw 20, bh 10, d = 200 x 1.6 / 60; the image is twice the map.
  const auto boxes = Map(64, 32).fill(10, 5, 29, 14).boxes(128, 64);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(upright(boxes[0]), (TextBox{9, 0, 68, 38}));

  // Small components still grow by 2 model pixels.
  const auto small = Map(32, 32).fill(10, 10, 12, 12).boxes(32, 32);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(upright(small[0]), (TextBox{8, 8, 14, 14}));
}

// A component lying level gets a level rotated box grown as its upright box is; a tilted or
// standing one gets corners along its own sides, so that its line can be cut out without the
// neighbouring lines an upright box of it would hold.
TEST(TextDetector, RotatedBoxFollowsTheLine) {
  // Level: map cols 10..29, rows 5..14, grown by 10 / 3 and doubled, from the map pixels' outer
  // edges (-0.5 in image pixels where pixel centres are whole).
  const auto level = Map(64, 32).fill(10, 5, 29, 14).boxes(128, 64);
  ASSERT_EQ(level.size(), 1u);
  ASSERT_TRUE(level[0].quad);
  const float d = 200.0f * 1.6f / 60.0f;
  const TextQuad want = {cv::Point2f{2 * (10 - d) - 0.5f, 2 * (5 - d) - 0.5f},
                         {2 * (30 + d) - 0.5f, 2 * (5 - d) - 0.5f},
                         {2 * (30 + d) - 0.5f, 2 * (15 + d) - 0.5f},
                         {2 * (10 - d) - 0.5f, 2 * (15 + d) - 0.5f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR((*level[0].quad)[k].x, std::max(want[k].x, -0.5f), 0.01) << k;
    EXPECT_NEAR((*level[0].quad)[k].y, std::max(want[k].y, -0.5f), 0.01) << k;
  }

  // Bars 60 long and 5 thick at these angles (degrees, y down): corner 0 to corner 1 runs along
  // the bar, corner 0 to corner 3 across it.
  for (const double angle : {-12.0, -4.0, 4.0, 12.0, 80.0, 90.0, -80.0}) {
    Map m(128, 128);
    const double a = angle * CV_PI / 180.0;
    for (int t = -30; t <= 30; ++t)
      for (int s = -2; s <= 2; ++s)
        m.set({{static_cast<int>(std::lround(64 + t * std::cos(a) - s * std::sin(a))),
                static_cast<int>(std::lround(64 + t * std::sin(a) + s * std::cos(a)))}});
    const auto boxes = m.boxes(128, 128);
    ASSERT_EQ(boxes.size(), 1u) << angle;
    ASSERT_TRUE(boxes[0].quad) << angle;
    const TextQuad& q = *boxes[0].quad;
    const bool standing = std::abs(angle) > 45;
    const cv::Point2f along = standing ? q[3] - q[0] : q[1] - q[0];
    const cv::Point2f across = standing ? q[1] - q[0] : q[3] - q[0];
    // Along the bar, whichever way it points.
    const double seen = std::atan2(along.y, along.x) * 180.0 / CV_PI;
    const double off = std::remainder(seen - angle, 180.0);
    EXPECT_LT(std::abs(off), 3.0) << angle << ": " << seen;
    EXPECT_GT(cv::norm(along), 60.0) << angle;
    EXPECT_LT(cv::norm(across), 20.0) << angle;
    // Each corner's place in the order: the two leftmost first and last, top before bottom.
    EXPECT_LE(std::max(q[0].x, q[3].x), std::min(q[1].x, q[2].x) + 0.01) << angle;
    EXPECT_LE(q[0].y, q[3].y) << angle;
    EXPECT_LE(q[1].y, q[2].y) << angle;
  }
}

TEST(TextDetector, QuadCornersAreOrderedWhateverTheirOrder) {
  const TextQuad want = {cv::Point2f{10, 2}, {50, 8}, {49, 15}, {9, 9}};
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    std::array<cv::Point2f, 4> given;
    for (int k = 0; k < 4; ++k)
      given[k] = want[order[k]];
    EXPECT_EQ(order_quad_corners(given), want) << order[0] << order[1] << order[2] << order[3];
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(TextDetector, BoxesStayInsideTheImage) {
  // Touching the right and bottom edges of the map.
  for (auto [w, h] : {std::pair{64, 32}, std::pair{100, 37}, std::pair{20, 20}}) {
    const auto boxes = Map(64, 32).fill(50, 20, 63, 31).boxes(w, h);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_LE(boxes[0].x1, static_cast<uint32_t>(w - 1));
    EXPECT_LE(boxes[0].y1, static_cast<uint32_t>(h - 1));
    EXPECT_LE(boxes[0].x0, boxes[0].x1);
    EXPECT_LE(boxes[0].y0, boxes[0].y1);
  }
}

TEST(TextDetector, EightConnectivityJoinsThroughLaterRows) {
  // A V: two arms labelled separately on the first rows meet at the bottom, and a block that
  // touches the V only through an upper-right diagonal joins as well.
  Map v(40, 40);
  for (int i = 0; i < 8; ++i)
    v.fill(5 + i, 5 + i, 6 + i, 5 + i).fill(26 - i, 5 + i, 27 - i, 5 + i);
  v.fill(13, 13, 20, 14);  // the bottom of the V
  v.fill(8, 15, 12, 18);   // (12, 15) touches (13, 14) diagonally
  const auto boxes = v.boxes(40, 40);
  ASSERT_EQ(boxes.size(), 1u);
  // Two separate blocks stay two.
  EXPECT_EQ(Map(40, 40).fill(2, 2, 6, 6).fill(8, 2, 12, 6).boxes(40, 40).size(), 2u);
}

TEST(TextDetector, ReadingOrder) {
  std::vector<TextBox> boxes = {
      {50, 19, 60, 25}, {10, 12, 20, 18}, {90, 20, 95, 30}, {5, 20, 9, 30}, {0, 0, 3, 9}};
  sort_boxes_reading_order(boxes);
  // Band 0: y0 0; band 1: y0 12 and 19 by x0; band 2: y0 20 by x0.
  EXPECT_EQ(
      boxes,
      (std::vector<TextBox>{
          {0, 0, 3, 9}, {10, 12, 20, 18}, {50, 19, 60, 25}, {5, 20, 9, 30}, {90, 20, 95, 30}}));
}

// Blue paints text for det_blue: its probability map is the blue channel / 255.
cv::Mat blue_image(int w, int h, std::initializer_list<cv::Rect> text) {
  cv::Mat rgb(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
  for (const cv::Rect& r : text)
    rgb(r).setTo(cv::Scalar(0, 0, 255));
  return rgb;
}

TEST(TextDetector, RunsTheModelAndOrdersTheBoxes) {
  GuardedSession det;
  det.session = open_session(tiny_models_dir() / "det_blue.onnx");
  ASSERT_TRUE(det.session);
  // Model size equals the image: the map is the image's blue channel.
  const cv::Mat rgb = blue_image(128, 64, {{70, 40, 30, 8}, {10, 5, 20, 10}, {60, 6, 30, 10}});
  auto boxes = detect_text(rgb, det);
  ASSERT_TRUE(boxes) << boxes.error();
  Map expected(128, 64);
  expected.fill(70, 40, 99, 47).fill(10, 5, 29, 14).fill(60, 6, 89, 15);
  auto want = expected.boxes(128, 64);
  sort_boxes_reading_order(want);
  EXPECT_EQ(*boxes, want);
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_LT((*boxes)[0].x0, (*boxes)[1].x0);  // the two top lines share a band

  // A 20 x 20 image runs at 32 x 32 and its boxes are scaled back inside it.
  auto tiny = detect_text(blue_image(20, 20, {{4, 4, 16, 16}}), det);
  ASSERT_TRUE(tiny) << tiny.error();
  ASSERT_EQ(tiny->size(), 1u);
  EXPECT_LE((*tiny)[0].x1, 19u);
  EXPECT_LE((*tiny)[0].y1, 19u);

  // Nothing painted: no boxes, no error.
  auto none = detect_text(blue_image(64, 64, {}), det);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(TextDetector, ModelsThatBreakTheContractFailWithAText) {
  struct Case {
    const char* model;
    const char* error;
  };
  const cv::Mat rgb = blue_image(64, 64, {{10, 10, 20, 8}});
  for (const Case& c :
       {Case{"det_no_fetch.onnx", "no output named \"fetch_name_0\""},
        Case{"det_input_image.onnx", "no input named \"x\""},
        Case{"det_short.onnx", "fewer than the 64 x 64 probability map"},
        Case{"det_int.onnx", "not a 32-bit float tensor"}, Case{"rec_green.onnx", ""}}) {
    GuardedSession det;
    det.session = open_session(tiny_models_dir() / c.model);
    ASSERT_TRUE(det.session) << c.model;
    auto boxes = detect_text(rgb, det);
    if (std::string(c.error).empty()) {
      // A recogniser as detector: the runtime refuses the input shape with its own text.
      ASSERT_FALSE(boxes) << c.model;
      EXPECT_FALSE(boxes.error().empty());
      continue;
    }
    ASSERT_FALSE(boxes) << c.model;
    EXPECT_NE(boxes.error().find(c.error), std::string::npos) << c.model << ": " << boxes.error();
    EXPECT_NE(boxes.error().find(c.model), std::string::npos) << boxes.error();
    // The mutex was released on the failing path.
    EXPECT_TRUE(det.mutex.try_lock());
    det.mutex.unlock();
  }
  GuardedSession empty;
  auto unloaded = detect_text(rgb, empty);
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error(), "det session is not loaded");
}

}  // namespace
}  // namespace qjv
