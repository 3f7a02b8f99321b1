/*
 * Pins down the red bar and MRZ measurements, and the rules that turn them into a document class,
 * with many cases placed at or just beside a limit. Hit counts and single pixels are tested first,
 * then whole drawn images. classify_document() takes the MRZ score, the red score, a face result
 * and the image size, so the last tests chain the detectors into it. Moving a threshold in the
 * code under test means recomputing the numbers in these tables.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "core/preprocess/document_renders.hpp"
#include "image/image.hpp"
#include "preprocess/doc_features/classify.hpp"
#include "preprocess/doc_features/mrz_band.hpp"
#include "preprocess/doc_features/red_bar.hpp"

namespace qjv {
namespace {

TEST(RedBar, DecisionOnHits) {
  struct Case {
    const char* name;
    std::array<uint32_t, 4> hits;  // T, B, L, R
    uint32_t sr, sc;
    float score;
  };
  // Hits at the top or bottom are divided by sr, those at the left or right by sc: 20 / 45 for a
  // top bar, 40 / 72 for a right one. A share of 0.3 is enough, while 29 / 100 gives 0. The winner
  // also needs at least 1.8 times the runner-up: 18 against 10 passes, 20 against 12 is only 1.67
  // and scores 0. Empty strips score 0 instead of dividing by zero.
  const Case cases[] = {
      {"clear top bar", {20, 0, 0, 0}, 45, 72, 20.0f / 45.0f},
      {"exactly 0.3, nothing elsewhere", {3, 0, 0, 0}, 10, 10, 0.3f},
      {"just under 0.3", {29, 0, 0, 0}, 100, 100, 0.0f},
      {"top equals bottom: bottom wins, top is the runner-up", {20, 20, 0, 0}, 45, 72, 0.0f},
      {"runner-up too close", {20, 0, 12, 0}, 45, 72, 0.0f},
      {"runner-up at 1/1.8 of the winner", {18, 10, 0, 0}, 45, 72, 18.0f / 45.0f},
      {"bar along the right edge", {0, 0, 0, 40}, 45, 72, 40.0f / 72.0f},
      {"runner-up divided by the winner's strip", {10, 0, 0, 30}, 45, 72, 30.0f / 72.0f},
      {"no strip", {0, 0, 0, 0}, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(red_score_from_hits({c.hits, c.sr, c.sc}), c.score) << c.name;
  }
}

// The limits are inclusive and all must hold. (250, 150, 20) has R-G at 100 and fails on G alone;
// (140, 20, 116) has R-B at 24 and fails on that alone.
TEST(RedBar, RedPixelRule) {
  EXPECT_TRUE(is_red_pixel(200, 28, 36));
  EXPECT_TRUE(is_red_pixel(100, 70, 75));    // R 100, R-G 30, R-B 25: all at their limits
  EXPECT_FALSE(is_red_pixel(99, 20, 20));    // too dark
  EXPECT_FALSE(is_red_pixel(200, 171, 20));  // R-G below 30
  EXPECT_FALSE(is_red_pixel(250, 150, 20));  // G above 149
  EXPECT_FALSE(is_red_pixel(250, 20, 150));  // B above 149
  EXPECT_FALSE(is_red_pixel(140, 20, 116));  // R-B below 25
}

// The score is the bar's thickness as a share of the strip searched, here about 0.44 and so above
// the 0.3 needed for acceptance.
TEST(RedBar, PermitTitleBarIsMeasured) {
  const cv::Mat card = test::render_permit_card(12.0, 0.08);
  const float red = measure_red_bar(card);
  // The bar's rows fill 8% of the height, the top strip 18%.
  EXPECT_NEAR(red, 0.08f / 0.18f, 0.04f);
  // Turned, the bar is found along the side it went to.
  EXPECT_NEAR(measure_red_bar(turn_quarter_cw(card)), red, 0.03f);
  // A bar thicker than a tenth of the height also fills every column of the side strips, so no
  // edge stands out and nothing is accepted.
  EXPECT_EQ(measure_red_bar(test::render_permit_card(12.0, 0.16)), 0.0f);
}

TEST(RedBar, ABandOnARedFieldIsNoMrz) {
  cv::Mat page = test::render_passport_page(8.0);
  const MrzBand band = detect_mrz_band(page, kMrzMinThicknessInput);
  // Without a band the box below would be meaningless, so the test stops here.
  ASSERT_TRUE(band.side);
  EXPECT_FALSE(band_on_red_field(page, band));
  // The same strokes as white lettering on a red title bar.
  const cv::Rect box(band.x, band.y, band.width, band.height);
  // The grey copy and the mask must be taken before the fill: page(box) is a view into the page,
  // and setTo() wipes out the strokes.
  cv::Mat grey = to_grey(page(box));
  cv::Mat lettering;
  // Inverted, so the mask is 255 on the dark strokes, at grey 128 or less. They are then repainted
  // white at the same places.
  cv::threshold(grey, lettering, 128, 255, cv::THRESH_BINARY_INV);
  page(box).setTo(cv::Scalar(200, 30, 40));
  page(box).setTo(cv::Scalar(255, 255, 255), lettering);
  EXPECT_TRUE(band_on_red_field(page, band));
  EXPECT_FALSE(band_on_red_field(page, MrzBand{}));  // no band
  // The rectangle lies wholly outside the image, leaving no pixels to count; the share is 0.
  EXPECT_FLOAT_EQ(red_share(page, cv::Rect(-50, -50, 10, 10)), 0.0f);
}

// cv::Mat takes rows first, so the two small images are 150 x 120 and 199 x 300 in width x height.
TEST(RedBar, NothingOnSmallOrRedFreeImages) {
  EXPECT_EQ(measure_red_bar(cv::Mat(120, 150, CV_8UC3, cv::Scalar(200, 28, 36))), 0.0f);
  EXPECT_EQ(measure_red_bar(cv::Mat(300, 199, CV_8UC3, cv::Scalar(200, 28, 36))), 0.0f);
  EXPECT_EQ(measure_red_bar(test::render_passport_page(5.0)), 0.0f);
  // Red everywhere: every side ties.
  EXPECT_EQ(measure_red_bar(cv::Mat(400, 600, CV_8UC3, cv::Scalar(200, 28, 36))), 0.0f);
}

// 30 red rows of 400 pixels make the total of 12000. The top strip is 18% of 400, or 72 rows,
// which gives 30 / 72. Each column is red for only 30 of its 400 pixels, too few to count as a hit
// in the side strips.
TEST(RedBar, DiagnosticLine) {
  cv::Mat m(400, 400, CV_8UC3, cv::Scalar(255, 255, 255));
  m.rowRange(0, 30).setTo(cv::Scalar(200, 28, 36));
  ::setenv("QJV_DEBUG_RED", "1", 1);
  testing::internal::CaptureStderr();
  const float red = measure_red_bar(m);
  const std::string out = testing::internal::GetCapturedStderr();
  ::unsetenv("QJV_DEBUG_RED");
  EXPECT_EQ(out, "  RED total=12000 max_row=400/400 max_col=30/400 hits T/B/L/R=30/0/0/0\n");
  EXPECT_FLOAT_EQ(red, 30.0f / 72.0f);
}

// A face result on Side::Top. Only a clear one can decide the class; with weak set, the same image
// stays Unknown.
FaceOrientation upright(bool weak) {
  return {Side::Top, weak};
}

TEST(Classify, Rules) {
  struct Case {
    const char* name;
    float mrz, red;
    FaceOrientation face;
    uint32_t w, h;
    DocumentClass cls;
    float score;
  };
  const FaceOrientation none{};
  // The rules apply in order. An MRZ score from 0.35 decides first, then a red score if the height
  // is at most 0.85 of the width, then a clear upright face if it is at most 0.8 and the MRZ score
  // is below 0.2. The first two return the measured score, the face a fixed 0.2. 150 x 120 is
  // exactly 0.8 and passes.
  const Case cases[] = {
      {"MRZ at 0.35 wins over a red bar", 0.35f, 0.9f, none, 1000, 700,
       DocumentClass::TaiwanPassport, 0.35f},
      {"MRZ at 0.3499 does not", 0.3499f, 0.0f, none, 1000, 700, DocumentClass::Unknown, 0.0f},
      {"red bar on a landscape image", 0.0f, 0.3f, none, 1000, 850, DocumentClass::TaibaoZheng,
       0.3f},
      {"red bar on a portrait image falls through", 0.0f, 0.6f, none, 1000, 851,
       DocumentClass::Unknown, 0.0f},
      {"red bar on a portrait image, upright face", 0.0f, 0.6f, upright(false), 1000, 1200,
       DocumentClass::Unknown, 0.0f},
      {"landscape, clear upright face", 0.0f, 0.0f, upright(false), 1000, 700,
       DocumentClass::TaibaoZheng, 0.2f},
      {"landscape, weak face", 0.0f, 0.0f, upright(true), 1000, 700, DocumentClass::Unknown, 0.0f},
      {"face but an MRZ trace of 0.2", 0.2f, 0.0f, upright(false), 1000, 700,
       DocumentClass::Unknown, 0.0f},
      {"face on a squarer card", 0.0f, 0.0f, upright(false), 1000, 801, DocumentClass::Unknown,
       0.0f},
      {"150 x 120 with a face", 0.0f, 0.0f, upright(false), 150, 120, DocumentClass::TaibaoZheng,
       0.2f},
  };
  for (const Case& c : cases) {
    const Classification got = classify_document(c.mrz, c.red, c.face, c.w, c.h);
    EXPECT_EQ(got.document_class, c.cls) << c.name;
    EXPECT_FLOAT_EQ(got.class_score, c.score) << c.name;
  }
}

TEST(Classify, RenderedDocuments) {
  const cv::Mat passport = test::render_passport_page(8.0);
  const MrzBand band = detect_mrz_band(passport, kMrzMinThicknessInput);
  // A band without a side counts as score 0. The empty face result leaves the decision to the MRZ
  // and the red bar.
  const Classification p =
      classify_document(band.side ? band.score : 0.0f, measure_red_bar(passport), FaceOrientation{},
                        passport.cols, passport.rows);
  EXPECT_EQ(p.document_class, DocumentClass::TaiwanPassport);
  EXPECT_GT(p.class_score, 0.5f);

  const cv::Mat permit = test::render_permit_card(12.0);
  const MrzBand none = detect_mrz_band(permit, kMrzMinThicknessInput);
  const Classification t = classify_document(none.side ? none.score : 0.0f, measure_red_bar(permit),
                                             FaceOrientation{}, permit.cols, permit.rows);
  EXPECT_EQ(t.document_class, DocumentClass::TaibaoZheng);
  // Above the fixed 0.2 of the face rule, so it was the red bar that decided.
  EXPECT_GT(t.class_score, 0.3f);
}

}  // namespace
}  // namespace qjv
