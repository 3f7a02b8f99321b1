#include "preprocess/enhance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "image/arith.hpp"
#include "image/bilateral.hpp"
#include "image/clahe.hpp"
#include "image/colour.hpp"
#include "image/filter.hpp"
#include "image/geometry.hpp"
#include "image/resample.hpp"
#include "image/wide_blur.hpp"
#include "preprocess/enhance_rules.hpp"

namespace qjv {

namespace {

// Applies `fn(y, row_in, row_out)` to every row on the pool.
template <typename Fn>
void for_rows(int rows, Fn fn) {
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y)
      fn(y);
  });
}

}  // namespace

namespace {

// gaussian_blur of a large image band by band: each band is blurred with `radius` real rows of
// margin on either side that are then dropped, so every kept pixel sees the same neighbours as in
// one whole blur, without whole-image float buffers.
cv::Mat gaussian_blur_in_bands(const cv::Mat& grey, float sigma) {
  constexpr int kBand = 256;
  const int radius = static_cast<int>(std::ceil(2.0f * sigma));
  cv::Mat out(grey.size(), CV_8UC1);
  for (int y0 = 0; y0 < grey.rows; y0 += kBand) {
    const int y1 = std::min(y0 + kBand, grey.rows);
    const int a = std::max(y0 - radius, 0);
    const int b = std::min(y1 + radius, grey.rows);
    const cv::Mat blurred = gaussian_blur(grey.rowRange(a, b), sigma);
    blurred.rowRange(y0 - a, y1 - a).copyTo(out.rowRange(y0, y1));
  }
  return out;
}

}  // namespace

cv::Mat crop_to_content(const cv::Mat& image) {
  if (image.empty()) return image;
  const cv::Mat blurred = gaussian_blur_in_bands(to_grey(image), 3.0f);
  const int level = otsu_level(blurred);
  int min_x = image.cols, max_x = -1, min_y = image.rows, max_y = -1;
  for (int y = 0; y < blurred.rows; ++y) {
    const uint8_t* s = blurred.ptr<uint8_t>(y);
    int first = -1, last = -1;
    for (int x = 0; x < blurred.cols; ++x) {
      if (s[x] > level) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    min_x = std::min(min_x, first);
    max_x = std::max(max_x, last);
    min_y = std::min(min_y, y);
    max_y = y;
  }
  const auto box = content_crop_box(min_x, max_x, min_y, max_y, image.cols, image.rows);
  if (!box) return image;
  return crop(image, box->x, box->y, box->width, box->height);
}

cv::Mat limit_max_side(const cv::Mat& image, uint32_t max_side) {
  const auto size = limited_size(image.cols, image.rows, max_side);
  if (!size) return image;
  return resize_lanczos3(image, size->width, size->height);
}

cv::Mat smooth_bilateral(const cv::Mat& image, uint8_t radius, float sigma_space,
                         float sigma_colour) {
  return bilateral_filter(as_rgb(image), radius, sigma_space, sigma_colour);
}

cv::Mat correct_illumination(const cv::Mat& image) {
  const cv::Mat rgb = as_rgb(image);
  if (rgb.empty()) return rgb;
  const int w = rgb.cols;
  const int h = rgb.rows;
  const float sigma = std::max(static_cast<float>(std::max(w, h)) / 25.0f, 15.0f);
  const cv::Mat background = gaussian_blur_wide(luma_bt601(rgb), sigma);
  std::array<uint32_t, 256> hist{};
  for (int y = 0; y < h; ++y) {
    const uint8_t* b = background.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x)
      ++hist[b[x]];
  }
  const uint8_t median = histogram_median(hist);
  // The gain depends only on the background level, so every (background, value) pair is a table.
  std::vector<uint8_t> table(256 * 256);
  for (int b = 0; b < 256; ++b) {
    const double gain = illumination_gain(static_cast<uint8_t>(b), median);
    for (int v = 0; v < 256; ++v)
      table[b * 256 + v] = saturate_u8(gain * v);
  }
  cv::Mat out(rgb.size(), CV_8UC3);
  for_rows(h, [&](int y) {
    const uint8_t* s = rgb.ptr<uint8_t>(y);
    const uint8_t* b = background.ptr<uint8_t>(y);
    uint8_t* d = out.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      const uint8_t* t = &table[b[x] * 256];
      d[3 * x] = t[s[3 * x]];
      d[3 * x + 1] = t[s[3 * x + 1]];
      d[3 * x + 2] = t[s[3 * x + 2]];
    }
  });
  return out;
}

cv::Mat equalize_luma(const cv::Mat& image, double clip_limit, uint64_t tiles) {
  const cv::Mat rgb = as_rgb(image);
  if (rgb.empty()) return rgb;
  const cv::Mat luma = luma_bt601(rgb);
  const int n = static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(tiles, 1), 1u << 20));
  const cv::Mat equalized = clahe(luma, clip_limit, n);
  cv::Mat out(rgb.size(), CV_8UC3);
  for_rows(rgb.rows, [&](int y) {
    const uint8_t* s = rgb.ptr<uint8_t>(y);
    const uint8_t* e = equalized.ptr<uint8_t>(y);
    uint8_t* d = out.ptr<uint8_t>(y);
    for (int x = 0; x < rgb.cols; ++x) {
      const float r = s[3 * x];
      const float g = s[3 * x + 1];
      const float b = s[3 * x + 2];
      const float cb = -0.169f * r - 0.331f * g + 0.5f * b;
      const float cr = 0.5f * r - 0.419f * g - 0.081f * b;
      const float yy = e[x];
      d[3 * x] = saturate_u8(yy + 1.402f * cr);
      d[3 * x + 1] = saturate_u8(yy - 0.344f * cb - 0.714f * cr);
      d[3 * x + 2] = saturate_u8(yy + 1.772f * cb);
    }
  });
  return out;
}

cv::Mat sharpen_luma(const cv::Mat& image, float amount, float sigma) {
  const cv::Mat rgb = as_rgb(image);
  if (rgb.empty()) return rgb;
  const int w = rgb.cols;
  const int h = rgb.rows;
  const cv::Mat luma = luma_bt601(rgb);
  const cv::Mat blurred = gaussian_blur(luma, sigma);
  // Summed-area tables of Y and Y^2 give the 5 x 5 variance in one pass.
  cv::Mat sum, sqsum;
  cv::integral(luma, sum, sqsum, CV_64F, CV_64F);
  cv::Mat out(rgb.size(), CV_8UC3);
  for_rows(h, [&](int y) {
    const int y0 = std::max(y - 2, 0);
    const int y1 = std::min(y + 3, h);
    const double* s0 = sum.ptr<double>(y0);
    const double* s1 = sum.ptr<double>(y1);
    const double* q0 = sqsum.ptr<double>(y0);
    const double* q1 = sqsum.ptr<double>(y1);
    const uint8_t* src = rgb.ptr<uint8_t>(y);
    const uint8_t* lum = luma.ptr<uint8_t>(y);
    const uint8_t* bl = blurred.ptr<uint8_t>(y);
    uint8_t* d = out.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(x - 2, 0);
      const int x1 = std::min(x + 3, w);
      const double n = static_cast<double>((y1 - y0) * (x1 - x0));
      const double mean = (s1[x1] - s1[x0] - s0[x1] + s0[x0]) / n;
      const double mean_sq = (q1[x1] - q1[x0] - q0[x1] + q0[x0]) / n;
      const float weight = sharpen_weight(mean_sq - mean * mean);
      const float yv = lum[x];
      const uint8_t sharp = saturate_u8((yv - static_cast<float>(bl[x])) * (amount * weight) + yv);
      if (lum[x] == 0) {
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = sharp;
        continue;
      }
      const float ratio_num = sharp;
      for (int c = 0; c < 3; ++c)
        d[3 * x + c] = saturate_u8(static_cast<float>(src[3 * x + c]) * ratio_num / yv);
    }
  });
  return out;
}

cv::Mat compress_highlight_tones(const cv::Mat& image, uint8_t knee, uint8_t ceiling) {
  const cv::Mat rgb = as_rgb(image);
  if (knee >= ceiling) return rgb;
  const auto curve = highlight_curve(knee, ceiling);
  cv::Mat out;
  cv::LUT(rgb, cv::Mat(1, 256, CV_8U, const_cast<uint8_t*>(curve.data())), out);
  return out;
}

}  // namespace qjv
