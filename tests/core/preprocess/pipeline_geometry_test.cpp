// The whole pipeline on generated documents: turned, skewed, spread open and photographed on a
// table. Slow (the generator draws each document), so not in the sanitizer run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/preprocess/synthetic_pages.hpp"
#include "image/image.hpp"
#include "preprocess/doc_features/mrz_band.hpp"
#include "preprocess/doc_features/red_bar.hpp"
#include "preprocess/geometry/deskew.hpp"
#include "preprocess/pipeline.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;

// Draws one document with the sample generator; empty when the generator cannot run here.
cv::Mat generate(const std::string& name, const std::string& args) {
  const fs::path out = fs::path(QJV_TEST_BUILD_DIR) / "preprocess_samples" / name;
  const std::string cmd =
      fmt::format("/usr/bin/python3 '{}/tools/samples/generate' --out '{}' --count 1 {} >/dev/null",
                  QJV_SOURCE_DIR, out.string(), args);
  if (std::system(cmd.c_str()) != 0) return {};
  for (const auto& e : fs::directory_iterator(out)) {
    const auto ext = e.path().extension();
    if (ext == ".png" || ext == ".jpg") {
      auto img = read_image_file(e.path());
      if (img) return *img;
    }
  }
  return {};
}

void expect_quantised(const PreparedImage& p) {
  EXPECT_EQ(p.width % 28, 0u);
  EXPECT_EQ(p.height % 28, 0u);
  EXPECT_LE(std::max(p.width, p.height), 2044u);
  EXPECT_EQ(p.image.cols, static_cast<int>(p.width));
  EXPECT_EQ(p.image.rows, static_cast<int>(p.height));
}

bool mrz_at_bottom(const cv::Mat& image) {
  return detect_mrz_band(image, kMrzMinThicknessPassportBottom).side == Side::Bottom;
}

// Mean grey difference between `image` and `reference` brought to its size.
double mismatch(const cv::Mat& image, const cv::Mat& reference) {
  const cv::Mat a = to_grey(image);
  const cv::Mat b = to_grey(resize_triangle(reference, image.cols, image.rows));
  cv::Mat d;
  cv::absdiff(a, b, d);
  return cv::mean(d)[0];
}

TEST(PreprocessPipelineSlow, QuarterTurnedPagesComeOutUpright) {
  const cv::Mat upright = generate("upright", "--seed 3 --size 1600");
  if (upright.empty()) GTEST_SKIP() << "sample generator unavailable";
  for (int turn : {90, 180, 270}) {
    const cv::Mat photo = generate(fmt::format("turned_{}", turn),
                                   fmt::format("--seed 3 --rotate {} --size 1600", turn));
    ASSERT_FALSE(photo.empty());
    // The class-dependent cuts are off: they may take different parts of differently classed
    // inputs, and this is about the turn.
    PreprocessConfig config;
    config.split_half_page = config.crop_card = config.trim_to_face = false;
    const PreparedImage p = preprocess_document(photo, config);
    ASSERT_GT(p.width, p.height) << turn;
    // Much closer to the upright page than to the page upside down.
    EXPECT_LT(mismatch(p.image, upright), 0.6 * mismatch(p.image, turn_half(upright))) << turn;
    expect_quantised(p);
  }
}

// Share of red pixels in the rows [from, to) of an RGB image.
double red_rows(const cv::Mat& rgb, int from, int to) {
  return red_share(rgb, cv::Rect(0, from, rgb.cols, to - from));
}

TEST(PreprocessPipelineSlow, PermitsWithAThickTitleBarStayUpright) {
  // Upright scans of permits of another layout: the white title on a thick red bar looked like
  // an MRZ band, so they were classed as passports and turned upside down.
  const fs::path out = fs::path(QJV_TEST_BUILD_DIR) / "preprocess_samples" / "thick_bar";
  const std::string cmd = fmt::format(
      "/usr/bin/python3 '{}/tools/samples/generate' --out '{}' --suite thick-bar --count 4 "
      "--seed 1 >/dev/null",
      QJV_SOURCE_DIR, out.string());
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "sample generator unavailable";
  for (int i = 0; i < 4; ++i) {
    const auto scan = read_image_file(out / fmt::format("permit_scan_{:04d}.jpg", i));
    ASSERT_TRUE(scan) << i;
    const PreparedImage p = preprocess_document(*scan, PreprocessConfig{});
    EXPECT_NE(p.document_class, DocumentClass::TaiwanPassport) << i;
    const int strip = p.image.rows / 6;
    EXPECT_GT(red_rows(p.image, 0, strip), red_rows(p.image, p.image.rows - strip, p.image.rows))
        << i << ": the title bar is no longer at the top";
  }
}

TEST(PreprocessPipelineSlow, PageSkewedByFiveDegreesComesOutLevel) {
  const cv::Mat page = generate("level", "--seed 4 --size 1600");
  if (page.empty()) GTEST_SKIP() << "sample generator unavailable";
  for (float skew : {5.0f, -5.0f}) {
    const cv::Mat skewed = rotate_onto_canvas(page, -skew);
    ASSERT_NEAR(estimate_skew(skewed, 0.5f, 8.0f).angle, skew, 0.3f);
    const PreparedImage p = preprocess_document(skewed, PreprocessConfig{});
    EXPECT_LT(std::fabs(estimate_skew(p.image, 0.5f, 8.0f).angle), 0.3f) << skew;
    EXPECT_TRUE(mrz_at_bottom(p.image)) << skew;
    expect_quantised(p);
  }
}

TEST(PreprocessPipelineSlow, OpenPassportIsCutToTheDataPage) {
  const cv::Mat data = generate("spread", "--seed 6 --size 1600");
  if (data.empty()) GTEST_SKIP() << "sample generator unavailable";
  // The facing visa page: paper with a few lines at its top; a shadowed gutter between.
  const cv::Scalar paper(238, 236, 230);
  cv::Mat spread(data.rows, 2 * data.cols, CV_8UC3, paper);
  test::draw_text_lines(spread, {120, 80, data.cols - 240, data.rows / 4}, 60, 1.2, 9);
  data.copyTo(spread(cv::Rect(data.cols, 0, data.cols, data.rows)));
  for (int x = data.cols - 60; x < data.cols + 60; ++x) {
    const double shade = 0.55 + 0.45 * std::abs(x - data.cols) / 60.0;
    spread.col(x) = spread.col(x) * shade;
  }
  const PreparedImage p = preprocess_document(spread, PreprocessConfig{});
  // About one page wide, with the data page's MRZ at its foot.
  const double aspect = static_cast<double>(p.width) / p.height;
  const double page_aspect = static_cast<double>(data.cols) / data.rows;
  EXPECT_LT(aspect, page_aspect * 1.25);
  EXPECT_TRUE(mrz_at_bottom(p.image));
  expect_quantised(p);
}

TEST(PreprocessPipelineSlow, PermitOnATableIsCutToTheCard) {
  const cv::Mat photo =
      generate("table", "--kind permit --seed 5 --degrade background --size 1600");
  if (photo.empty()) GTEST_SKIP() << "sample generator unavailable";
  const PreparedImage p = preprocess_document(photo, PreprocessConfig{});
  // The card is 86 x 54 mm; the table around it is gone. The face trim may also take the red
  // title bar (9 mm), a uniform border unlike the card's middle, so up to 86 x 45 mm remains.
  const double aspect = static_cast<double>(p.width) / p.height;
  EXPECT_GT(aspect, 86.0 / 54.0 - 0.12);
  EXPECT_LT(aspect, 86.0 / 45.0 + 0.12);
  const cv::Mat corner = p.image(cv::Rect(0, 0, 8, 8));
  EXPECT_GT(cv::mean(corner)[0], 150) << "table colour left in the corner";
  expect_quantised(p);
}

}  // namespace
}  // namespace qjv
