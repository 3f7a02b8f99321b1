#include "engine/ppocr/text_recognizer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/engine/ppocr/ppocr_test_support.hpp"

namespace qjv {
namespace {

using testing::open_session;
using testing::tiny_engine;
using testing::tiny_models_dir;

TEST(TextRecognizer, CropTargetWidth) {
  struct Case {
    uint32_t w, h, tw;
  };
  for (const Case& c : {Case{100, 20, 240}, Case{1000, 10, 1600}, Case{1, 500, 1}, Case{48, 48, 48},
                        Case{49, 48, 49}, Case{0, 10, 1}, Case{5, 0, 1}}) {
    EXPECT_EQ(crop_target_width(c.w, c.h), c.tw) << c.w << "x" << c.h;
  }
}

TEST(TextRecognizer, CropPlanesAreBlueGreenRedFromMinusOneToOne) {
  cv::Mat rgb(40, 60, CV_8UC3, cv::Scalar(0, 0, 0));
  rgb(cv::Rect(10, 10, 20, 10)).setTo(cv::Scalar(255, 0, 51));  // R 255, B 51
  const RecognitionCrop crop = make_recognition_crop(rgb, {10, 10, 29, 19});
  ASSERT_EQ(crop.width, 96u);
  const size_t plane = 48u * 96;
  ASSERT_EQ(crop.planes.size(), 3 * plane);
  EXPECT_FLOAT_EQ(crop.planes[0], (51 / 255.0f - 0.5f) / 0.5f);
  EXPECT_FLOAT_EQ(crop.planes[plane], -1.0f);
  EXPECT_FLOAT_EQ(crop.planes[2 * plane + plane - 1], 1.0f);

  // A box past the image's edge is cut to what lies inside; one wholly outside reads as nothing.
  EXPECT_EQ(make_recognition_crop(rgb, {50, 30, 80, 39}).width, 48u);  // 10 x 10 left
  const RecognitionCrop outside = make_recognition_crop(rgb, {70, 50, 90, 60});
  EXPECT_EQ(outside.width, 1u);
  EXPECT_EQ(outside.planes.size(), 3u * 48);
}

// A tilted line is cut out along its rotated box and reaches the recogniser level: in each column
// of the crop its ink lies about the middle row. Cut out upright, a tilted line would run from
// corner to corner (and share its box with the lines above and below it).
TEST(TextRecognizer, TiltedLinesAreCutOutLevel) {
  for (const float angle : {-12.0f, -3.0f, 6.0f, 12.0f, 30.0f}) {
    cv::Mat rgb(240, 240, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::RotatedRect line({120, 120}, {160, 7}, angle);
    cv::Point2f ends[4];
    line.points(ends);
    std::vector<cv::Point> ink(ends, ends + 4);
    cv::fillConvexPoly(rgb, ink, cv::Scalar(0, 0, 0));
    std::array<cv::Point2f, 4> corners;
    cv::RotatedRect({120, 120}, {176, 23}, angle).points(corners.data());
    TextBox box(0, 0, 239, 239, order_quad_corners(corners));
    const RecognitionCrop crop = make_recognition_crop(rgb, box);
    // 176 x 23 brought to 48 rows.
    EXPECT_NEAR(crop.width, 176.0 * 48 / 23, 2.0) << angle;
    for (uint32_t x = crop.width / 10; x < crop.width * 9 / 10; ++x) {
      double ink_rows = 0, sum = 0;
      for (int y = 0; y < kLineHeight; ++y) {
        const float dark = (1.0f - crop.planes[static_cast<size_t>(y) * crop.width + x]) / 2;
        ink_rows += dark;
        sum += dark * y;
      }
      ASSERT_GT(ink_rows, 5.0) << angle << " column " << x;
      EXPECT_NEAR(sum / ink_rows, (kLineHeight - 1) / 2.0, 2.0) << angle << " column " << x;
    }
  }

  // A level line, and a short blob (a word) whatever its rotated box, keep the upright cut.
  cv::Mat rgb(240, 240, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::line(rgb, {40, 110}, {200, 130}, cv::Scalar(0, 0, 0), 7);
  const TextBox upright(30, 95, 209, 144);
  for (const auto& [size, angle] :
       {std::pair{cv::Size2f(176, 23), 0.0f}, std::pair{cv::Size2f(60, 23), 12.0f}}) {
    std::array<cv::Point2f, 4> corners;
    cv::RotatedRect({120, 120}, size, angle).points(corners.data());
    const TextBox box(30, 95, 209, 144, order_quad_corners(corners));
    EXPECT_EQ(make_recognition_crop(rgb, box).planes, make_recognition_crop(rgb, upright).planes)
        << size.width << " at " << angle;
  }
}

TEST(TextRecognizer, BatchOrderIsByWidthThenReadingOrder) {
  std::vector<RecognitionCrop> crops(5);
  const uint32_t widths[] = {300, 48, 300, 1, 48};
  for (size_t i = 0; i < 5; ++i)
    crops[i].width = widths[i];
  EXPECT_EQ(sort_crops_by_width(crops), (std::vector<size_t>{3, 1, 4, 0, 2}));
}

// One-hot scores for a class sequence over `classes` classes.
std::vector<float> scores_of(std::initializer_list<size_t> seq, size_t classes) {
  std::vector<float> s;
  for (size_t k : seq) {
    for (size_t c = 0; c < classes; ++c)
      s.push_back(c == k ? 5.0f : -1.0f);
  }
  return s;
}

TEST(TextRecognizer, GreedyCtcDecoding) {
  const std::vector<std::string> dict = {"A", "B", "C", "D", "E"};  // classes 1-5; 6 is a space
  struct Case {
    std::initializer_list<size_t> seq;
    const char* text;
  };
  for (const Case& c : {Case{{5, 5, 0, 5}, "EE"}, Case{{5, 5, 5}, "E"}, Case{{1, 6, 2}, "A B"},
                        Case{{1, 2, 6, 0, 0}, "AB"}, Case{{6, 6, 3}, "C"}, Case{{0, 0}, ""},
                        Case{{6, 0, 6}, ""}, Case{{}, ""}}) {
    const auto s = scores_of(c.seq, 7);
    EXPECT_EQ(ctc_greedy_decode(s, c.seq.size(), 7, dict), c.text);
  }
  // Classes past the dictionary stand for nothing.
  const auto beyond = scores_of({1, 4, 2}, 7);
  EXPECT_EQ(ctc_greedy_decode(beyond, 3, 7, {"A", "B"}), "AB");
  // Equal scores: the first (the blank) wins.
  const std::vector<float> flat(7, 0.25f);
  EXPECT_EQ(ctc_greedy_decode(flat, 1, 7, dict), "");
  // Full-width spaces from the dictionary are trimmed like any white space.
  const auto ideographic = scores_of({1, 2, 1}, 4);
  EXPECT_EQ(ctc_greedy_decode(ideographic, 3, 4, {"\u3000", "X"}), "X");
  // No classes at all: every step is the blank.
  EXPECT_EQ(ctc_greedy_decode({}, 3, 0, dict), "");
}

TEST(TextRecognizer, DropEmptyLines) {
  EXPECT_EQ(drop_empty_lines({"", "A", "", "B", ""}), (std::vector<std::string>{"A", "B"}));
}

// rec_green reads a crop's brightest green: 153 A, 179 B, 204 C, 230 D, 255 space, 0 blank.
struct Painted {
  cv::Mat rgb = cv::Mat(200, 1800, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<TextBox> boxes;
  void add(int x, int y, int w, int h, int green, int blue = 0) {
    rgb(cv::Rect(x, y, w, h)).setTo(cv::Scalar(0, green, blue));
    boxes.push_back({static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                     static_cast<uint32_t>(x + w - 1), static_cast<uint32_t>(y + h - 1)});
  }
};

TEST(TextRecognizer, NineBoxesComeBackInReadingOrder) {
  auto engine = tiny_engine();
  ASSERT_TRUE(engine->recognition.session);
  // Nine boxes of mixed widths: two model runs (eight, then the widest alone), and a box that
  // reads as blank only, which leaves no line.
  Painted p;
  const int widths[] = {500, 40, 1200, 90, 20, 700, 60, 300, 150};
  const int greens[] = {153, 179, 204, 230, 0, 153, 179, 204, 230};
  int x = 0;
  for (int i = 0; i < 9; ++i) {
    p.add(x, 20 + (i % 3) * 50, widths[i] / 4, 20 + i, greens[i]);
    x += widths[i] / 4 + 10;
  }
  auto lines = recognize_boxes(p.rgb, p.boxes, engine->recognition, engine->dictionary);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"A", "B", "C", "D", "A", "B", "C", "D"}));

  auto none = recognize_boxes(p.rgb, {}, engine->recognition, engine->dictionary);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(TextRecognizer, ModelsThatBreakTheContractFailWithAText) {
  Painted p;
  p.add(10, 10, 40, 20, 153);
  p.add(100, 10, 80, 20, 204);
  struct Case {
    const char* model;
    const char* error;
  };
  for (const Case& c :
       {Case{"rec_rank2.onnx", "its output has 2 dimensions"},
        Case{"rec_short.onnx", "fewer than 2 x 1 x 6"},
        Case{"det_no_fetch.onnx", "no output named \"fetch_name_0\""}, Case{"det_blue.onnx", ""}}) {
    GuardedSession rec;
    rec.session = open_session(tiny_models_dir() / c.model);
    ASSERT_TRUE(rec.session) << c.model;
    auto lines = recognize_boxes(p.rgb, p.boxes, rec, {"A", "B", "C", "D"});
    ASSERT_FALSE(lines) << c.model;
    EXPECT_NE(lines.error().find(c.error), std::string::npos) << c.model << ": " << lines.error();
    EXPECT_TRUE(rec.mutex.try_lock());
    rec.mutex.unlock();
  }
  // One crop fits rec_short's single slot: no error.
  GuardedSession rec;
  rec.session = open_session(tiny_models_dir() / "rec_short.onnx");
  auto one = recognize_boxes(p.rgb, {p.boxes[0]}, rec, {"A", "B", "C", "D"});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, std::vector<std::string>{"A"});
}

TEST(TextRecognizer, DetectsThenReads) {
  auto engine = tiny_engine();
  // Blue marks text for det_blue, green chooses the letter for rec_green.
  Painted p;
  p.add(300, 100, 120, 24, 204, 255);
  p.add(40, 104, 160, 24, 153, 255);
  p.add(60, 20, 200, 30, 230, 255);
  auto lines = ppocr_recognize(*engine, p.rgb);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"D", "A", "C"}));

  auto failing = tiny_engine("det_short.onnx");
  auto err = ppocr_recognize(*failing, p.rgb);
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().find("det_short.onnx"), std::string::npos);
}

}  // namespace
}  // namespace qjv
