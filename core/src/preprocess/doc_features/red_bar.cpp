/*
 * Scores how clearly one edge of an image carries a red bar, and tells whether a detected band
 * sits on red. Both paths rest on the same per-pixel colour test. For the score, a reduced copy is
 * counted into red pixels per row and column, the counts become hits in four edge strips, and the
 * hits become a share that has to dominate the other edges. The band check measures the given
 * image directly, inside the band's box.
 */
#include "preprocess/doc_features/red_bar.hpp"

#include <algorithm>
#include <vector>

#include "image/image.hpp"
#include "preprocess/debug.hpp"

namespace qjv {

namespace {

// Red pixels in a band's box above this share: the band is lettering on a red bar. Over a title
// bar's lettering about half the box is red; over an MRZ, with its light paper, next to none.
constexpr float kRedFieldShare = 0.25f;

}  // namespace

bool is_red_pixel(uint8_t r, uint8_t g, uint8_t b) {
  const int ri = r, gi = g, bi = b;
  // Red has to lead green by 30 and blue by 25, so (120, 90, 95) passes and (120, 91, 95) does
  // not.
  return ri > 99 && ri - gi >= 30 && bi <= 149 && gi <= 149 && ri - bi >= 25;
}

float red_score_from_hits(const RedHits& h) {
  size_t winner = 0;
  for (size_t i = 1; i < 4; ++i) {
    // On a tie the later side wins and the earlier becomes the runner-up, so the ratio test below
    // rejects both.
    if (h.hits[i] >= h.hits[winner]) winner = i;
  }
  uint32_t runner = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (i != winner) runner = std::max(runner, h.hits[i]);
  }
  // Sides 0 and 1 are counted in rows, 2 and 3 in columns; the runner-up is divided by the
  // winner's strip too.
  const uint32_t strip = winner < 2 ? h.strip_rows : h.strip_columns;
  if (strip == 0) return 0.0f;
  const float f = static_cast<float>(h.hits[winner]) / static_cast<float>(strip);
  const float g = static_cast<float>(runner) / static_cast<float>(strip);
  // With a strip of 72, hits of 36 against 10 score 0.5; 36 against 25 give 0, since 1.8 * 0.347
  // exceeds 0.5.
  return (f >= 0.3f && f >= 1.8f * g) ? f : 0.0f;
}

float red_share(const cv::Mat& image, const cv::Rect& box) {
  // Clipped first, because taking a region that reaches outside the image would throw.
  const cv::Rect r = box & cv::Rect(0, 0, image.cols, image.rows);
  if (r.empty()) return 0.0f;
  const cv::Mat rgb = to_rgb(image(r));
  uint64_t red = 0;
  for (int y = 0; y < rgb.rows; ++y) {
    const cv::Vec3b* p = rgb.ptr<cv::Vec3b>(y);
    for (int x = 0; x < rgb.cols; ++x)
      red += is_red_pixel(p[x][0], p[x][1], p[x][2]) ? 1 : 0;
  }
  return static_cast<float>(static_cast<double>(red) / static_cast<double>(r.area()));
}

bool band_on_red_field(const cv::Mat& image, const MrzBand& band) {
  if (!band.side) return false;
  const cv::Rect box(static_cast<int>(band.x), static_cast<int>(band.y),
                     static_cast<int>(band.width), static_cast<int>(band.height));
  const float share = red_share(image, box);
  if (debug_switch_on(kDebugMrz)) debug_print(fmt::format("  band red share={:.3f}", share));
  return share > kRedFieldShare;
}

float measure_red_bar(const cv::Mat& image) {
  if (image.cols < 200 || image.rows < 200) return 0.0f;
  const cv::Size target = reduced_size(image.cols, image.rows, 400.0f, 64);
  const cv::Mat rgb = to_rgb(
      target == image.size() ? image : resize_fit_triangle(image, target.width, target.height));
  const int w = rgb.cols;
  const int h = rgb.rows;

  std::vector<uint32_t> row_count(static_cast<size_t>(h), 0);
  std::vector<uint32_t> col_count(static_cast<size_t>(w), 0);
  uint64_t total = 0;
  for (int y = 0; y < h; ++y) {
    const cv::Vec3b* p = rgb.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x) {
      if (is_red_pixel(p[x][0], p[x][1], p[x][2])) {
        ++row_count[static_cast<size_t>(y)];
        ++col_count[static_cast<size_t>(x)];
        ++total;
      }
    }
  }

  RedHits h2;
  h2.strip_rows = static_cast<uint32_t>(trunc_mul(0.18f, h));
  h2.strip_columns = static_cast<uint32_t>(trunc_mul(0.18f, w));
  const auto row_min = static_cast<uint32_t>(trunc_mul(0.1f, w));
  const auto col_min = static_cast<uint32_t>(trunc_mul(0.1f, h));
  // On a 400 x 250 copy, 45 rows are checked at either end, and a row hits with 40 red pixels.
  for (uint32_t i = 0; i < h2.strip_rows; ++i) {
    if (row_count[i] >= row_min) ++h2.hits[0];
    if (row_count[static_cast<size_t>(h) - 1 - i] >= row_min) ++h2.hits[1];
  }
  for (uint32_t i = 0; i < h2.strip_columns; ++i) {
    if (col_count[i] >= col_min) ++h2.hits[2];
    if (col_count[static_cast<size_t>(w) - 1 - i] >= col_min) ++h2.hits[3];
  }

  if (debug_switch_on(kDebugRed)) {
    debug_print(fmt::format("  RED total={} max_row={}/{} max_col={}/{} hits T/B/L/R={}/{}/{}/{}",
                            total, *std::max_element(row_count.begin(), row_count.end()), w,
                            *std::max_element(col_count.begin(), col_count.end()), h, h2.hits[0],
                            h2.hits[1], h2.hits[2], h2.hits[3]));
  }
  return red_score_from_hits(h2);
}

}  // namespace qjv
