/*
 * Checks preprocess_document() and its sizing helper on drawn documents and flat-coloured images
 * small enough to run quickly. Tests of one rule start from everything_off() and turn on just the
 * switches they need, so other stages cannot blur the result. run_with_steps() captures the STEP
 * lines the pipeline writes to stderr, which lets a test check which stages ran and in what order
 * as well as the final image. The debug variable and the stderr capture belong to the whole
 * process, so whatever sets the variable also unsets it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/preprocess/document_renders.hpp"
#include "image/image.hpp"
#include "preprocess/pipeline.hpp"

namespace qjv {
namespace {

TEST(FitSizeQuantum, Sizes) {
  struct Case {
    cv::Size in;
    uint32_t max_side, quantum;
    cv::Size out;
  };
  // The longer side is first limited to max_side, then each side is rounded to the nearest
  // multiple of the quantum, but never below one quantum. 4000 x 3000 shrinks to 2044 x 1533, and
  // 1533 + 14 = 1547 holds 55 whole steps of 28, giving 1540. With quantum 0 the rounding is
  // skipped and 1533 stays. Small images are not enlarged to max_side.
  const Case cases[] = {
      {{2044, 1000}, 2044, 28, {2044, 1008}},
      {{30, 13}, 2044, 28, {28, 28}},
      {{1, 1}, 2044, 28, {28, 28}},
      {{41, 42}, 2044, 28, {28, 56}},  // 41 + 14 = 55 rounds down, 42 + 14 = 56 up
      {{4000, 3000}, 2044, 28, {2044, 1540}},
      {{3000, 4000}, 2044, 0, {1533, 2044}},
      {{2100, 20}, 2044, 28, {2044, 28}},
      {{500, 300}, 2044, 0, {500, 300}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_size_quantum_size(c.in.width, c.in.height, c.max_side, c.quantum), c.out) << c.in;
  }
}

TEST(FitSizeQuantum, ResizesOnlyWhenNeeded) {
  cv::Mat m(1000, 2044, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat out = fit_size_quantum(m, 2044, 28);
  EXPECT_EQ(out.size(), cv::Size(2044, 1008));
  // A flat colour must survive the resize exactly, so the largest difference over all pixels is 0.
  EXPECT_EQ(cv::norm(out, cv::Mat(1008, 2044, CV_8UC3, cv::Scalar(10, 20, 30)), cv::NORM_INF), 0);
  const cv::Mat same(56, 84, CV_8UC3, cv::Scalar(1, 2, 3));
  // 84 x 56 is already 3 x 2 quanta, so the result shares the input's pixel buffer instead of
  // copying it. Callers that write to the result have to allow for that.
  EXPECT_EQ(fit_size_quantum(same, 2044, 28).data, same.data);
}

struct Captured {
  PreparedImage result;
  std::vector<std::string> lines;
};

// Runs the pipeline with step output on and returns its result with the STEP lines in print order.
// The variable has to be set before the call and the capture has to enclose it.
Captured run_with_steps(const cv::Mat& image, const PreprocessConfig& config) {
  ::setenv("QJV_DEBUG_STEPS", "", 1);
  testing::internal::CaptureStderr();
  Captured c{preprocess_document(image, config), {}};
  const std::string out = testing::internal::GetCapturedStderr();
  ::unsetenv("QJV_DEBUG_STEPS");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Other stderr output is dropped, so unrelated messages cannot upset the exact comparisons of
    // the lines.
    if (line.rfind("  STEP ", 0) == 0) c.lines.push_back(line);
  }
  return c;
}

// Base configuration for tests that need pixels to pass through unchanged: GreyInputComesOutRgb
// expects 77 to stay 77. A new switch that alters pixels or prints a step has to be turned off
// here too.
PreprocessConfig everything_off() {
  PreprocessConfig c;
  c.auto_orient = c.deskew = c.split_two_pages = c.split_half_page = false;
  c.crop_card = c.trim_to_face = c.crop_content = c.bilateral = false;
  c.correct_shading = c.compress_highlights = false;
  c.clahe_clip_limit = 0.0;
  c.sharpen_amount = 0.0f;
  c.highlight_ceiling = c.highlight_knee;
  return c;
}

TEST(PreprocessDocument, PassportPageWithTheFixedConfiguration) {
  const cv::Mat page = test::render_passport_page(10.0);  // 1250 x 880
  const Captured c = run_with_steps(page, PreprocessConfig{});
  const PreparedImage& p = c.result;
  EXPECT_EQ(p.document_class, DocumentClass::TaiwanPassport);
  EXPECT_GT(p.class_score, 0.5f);
  EXPECT_EQ(p.input_width, 1250u);
  EXPECT_EQ(p.input_height, 880u);
  // Patches are 28 x 28 = 784 pixels. The input count is a whole-number division, 1100000 / 784 =
  // 1403, while the output sides divide evenly.
  EXPECT_EQ(p.input_patches, 1250u * 880u / 784u);
  EXPECT_EQ(p.width % 28, 0u);
  EXPECT_EQ(p.height % 28, 0u);
  EXPECT_LE(std::max(p.width, p.height), 2044u);
  EXPECT_EQ(p.patches, (p.width / 28) * (p.height / 28));
  EXPECT_EQ(p.image.type(), CV_8UC3);
  EXPECT_EQ(p.image.size(), cv::Size(static_cast<int>(p.width), static_cast<int>(p.height)));

  // Has to be an ASSERT: front() and back() below are undefined on an empty vector.
  ASSERT_GE(c.lines.size(), 5u);
  EXPECT_EQ(c.lines.front(), "  STEP raw   1250x880 class=TaiwanPassport");
  EXPECT_EQ(c.lines.back(),
            "  STEP final " + std::to_string(p.width) + "x" + std::to_string(p.height));
  bool found_mrz_bottom = false;
  for (const auto& l : c.lines) {
    if (l.rfind("  STEP mrz   ", 0) == 0) {
      found_mrz_bottom = l.find("passport_mrz_bottom=Some(") != std::string::npos;
    }
  }
  EXPECT_TRUE(found_mrz_bottom);
}

TEST(PreprocessDocument, EverythingOffPrintsOnlyTheFixedLines) {
  const cv::Mat card = test::render_permit_card(10.0);  // 860 x 540
  const Captured c = run_with_steps(card, everything_off());
  // Classification and the two MRZ lines depend on no switch turned off here. The final size is
  // the rounded one: 860 + 14 holds 31 steps of 28, giving 868, and 540 + 14 holds 19, giving 532.
  const std::vector<std::string> expected{
      "  STEP raw   860x540 class=TaibaoZheng",
      "  STEP mrz   860x540 passport_mrz_bottom=None",
      "  STEP dscl  860x540 mrz_bottom=None",
      "  STEP final 868x532",
  };
  EXPECT_EQ(c.lines, expected);
  EXPECT_EQ(c.result.width, 868u);
  EXPECT_EQ(c.result.height, 532u);
  EXPECT_EQ(c.result.document_class, DocumentClass::TaibaoZheng);
}

TEST(PreprocessDocument, StepLinesFollowTheSwitches) {
  PreprocessConfig config = everything_off();
  config.deskew = true;
  config.crop_card = true;
  config.trim_to_face = true;
  config.split_half_page = true;  // not a passport: no half line
  const Captured c = run_with_steps(test::render_permit_card(10.0), config);
  std::vector<std::string> labels;
  for (const auto& l : c.lines)
    labels.push_back(l.substr(7, 5));
  // Each label is the five characters after the seven of "  STEP ". Compared with everything off,
  // the switches add geo, card and resid, and the order of the list is the order of the stages.
  EXPECT_EQ(labels, (std::vector<std::string>{"raw  ", "geo  ", "mrz  ", "dscl ", "card ", "resid",
                                              "final"}));
}

TEST(PreprocessDocument, TinyImagesAreUnknownAndStillQuantised) {
  struct Case {
    cv::Size size;
    cv::Size out;
  };
  // The fill passes the red pixel rule, yet the class stays Unknown with score 0. Rounding still
  // applies: 150 gives 140 and 120 gives 112, while 30 x 13 is lifted to one full patch.
  for (const Case c :
       {Case{{90, 90}, {84, 84}}, Case{{150, 120}, {140, 112}}, Case{{30, 13}, {28, 28}}}) {
    const PreparedImage p =
        preprocess_document(cv::Mat(c.size, CV_8UC3, cv::Scalar(200, 30, 30)), PreprocessConfig{});
    EXPECT_EQ(p.document_class, DocumentClass::Unknown) << c.size;
    EXPECT_EQ(p.class_score, 0.0f);
    EXPECT_EQ(cv::Size(static_cast<int>(p.width), static_cast<int>(p.height)), c.out);
  }
}

TEST(PreprocessDocument, NeverTouchesTheCallersImage) {
  // 560 x 280 is already a multiple of 28, so no resize makes a copy along the way. This is the
  // case in which the result could end up sharing the caller's pixels.
  const cv::Mat input(280, 560, CV_8UC3, cv::Scalar(120, 130, 140));
  const cv::Mat before = input.clone();
  PreparedImage p = preprocess_document(input, everything_off());
  EXPECT_NE(p.image.data, input.data);
  p.image.setTo(cv::Scalar::all(0));
  EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0);
}

TEST(PreprocessDocument, GreyInputComesOutRgb) {
  const PreparedImage p =
      preprocess_document(cv::Mat(280, 560, CV_8UC1, cv::Scalar(77)), everything_off());
  EXPECT_EQ(p.image.type(), CV_8UC3);
  EXPECT_EQ(p.image.at<cv::Vec3b>(10, 10), cv::Vec3b(77, 77, 77));
}

// run_with_steps() covers the switched-on case. Here the variable is first unset and then holds
// bytes that cannot occur in UTF-8, and both must print nothing.
TEST(DebugSwitch, SetMeansOnEvenEmptyButNotInvalidUtf8) {
  ::unsetenv("QJV_DEBUG_STEPS");
  testing::internal::CaptureStderr();
  preprocess_document(cv::Mat(56, 56, CV_8UC3, cv::Scalar::all(9)), everything_off());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ::setenv("QJV_DEBUG_STEPS", "\xff\xfe", 1);
  testing::internal::CaptureStderr();
  preprocess_document(cv::Mat(56, 56, CV_8UC3, cv::Scalar::all(9)), everything_off());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::unsetenv("QJV_DEBUG_STEPS");
}

// The same pixels give a row only for the passport class. On the 880-row page that row lies near
// 777, and after a half turn the band is at the top, so there is no result.
TEST(PassportMrzBottom, OnlyForPassportsWithTheBandAtTheBottom) {
  const cv::Mat page = test::render_passport_page(10.0);
  const auto bottom = find_passport_mrz_bottom(page, DocumentClass::TaiwanPassport);
  ASSERT_TRUE(bottom);
  EXPECT_NEAR(static_cast<double>(*bottom), 777.0, 20.0);
  EXPECT_FALSE(find_passport_mrz_bottom(page, DocumentClass::TaibaoZheng));
  EXPECT_FALSE(find_passport_mrz_bottom(page, DocumentClass::Unknown));
  EXPECT_FALSE(find_passport_mrz_bottom(turn_half(page), DocumentClass::TaiwanPassport));
}

}  // namespace
}  // namespace qjv
