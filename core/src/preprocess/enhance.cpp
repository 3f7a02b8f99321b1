#include "preprocess/enhance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "image/arith.hpp"
#include "image/bilateral.hpp"
#include "image/buffer.hpp"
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

// For every level t at once, the bounding box of the pixels brighter than t, gathered row by row:
// the level is known only after the last row, and the rows are not kept.
struct BrightBoxes {
  std::array<int, 256> min_x, max_x, min_y, max_y;

  BrightBoxes(int width, int height) {
    min_x.fill(width);
    max_x.fill(-1);
    min_y.fill(height);
    max_y.fill(-1);
  }

  void add_row(const uint8_t* s, int width, int y) {
    // Scanning from the left, a pixel brighter than all before it is the first one brighter than
    // each level from that maximum up to its own value; likewise from the right.
    int high = 0;
    for (int x = 0; x < width && high < 255; ++x) {
      for (int t = high; t < s[x]; ++t)
        min_x[t] = std::min(min_x[t], x);
      high = std::max<int>(high, s[x]);
    }
    const int row_max = high;  // the scan stops early only at 255
    high = 0;
    for (int x = width - 1; x >= 0 && high < row_max; --x) {
      for (int t = high; t < s[x]; ++t)
        max_x[t] = std::max(max_x[t], x);
      high = std::max<int>(high, s[x]);
    }
    for (int t = 0; t < row_max; ++t) {
      min_y[t] = std::min(min_y[t], y);
      max_y[t] = y;
    }
  }
};

}  // namespace

cv::Mat crop_to_content(const cv::Mat& image) {
  if (image.empty()) return image;
  constexpr float kSigma = 3.0f;
  constexpr int kBand = 128;
  const int radius = static_cast<int>(std::ceil(2.0f * kSigma));
  // Grey and blur band by band, each band with the blur's margin of real rows: the same values as
  // blurring the whole grey image, without keeping it.
  std::array<uint32_t, 256> hist{};
  BrightBoxes boxes(image.cols, image.rows);
  for (int y0 = 0; y0 < image.rows; y0 += kBand) {
    const int y1 = std::min(y0 + kBand, image.rows);
    const int a = std::max(y0 - radius, 0);
    const int b = std::min(y1 + radius, image.rows);
    const cv::Mat blurred = gaussian_blur(to_grey(image.rowRange(a, b)), kSigma);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = blurred.ptr<uint8_t>(y - a);
      for (int x = 0; x < blurred.cols; ++x)
        ++hist[s[x]];
      boxes.add_row(s, blurred.cols, y);
    }
  }
  const int level = otsu_level(hist);
  const auto box = content_crop_box(boxes.min_x[level], boxes.max_x[level], boxes.min_y[level],
                                    boxes.max_y[level], image.cols, image.rows);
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
  cv::Mat out = new_image(rgb.size(), CV_8UC3);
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
  cv::Mat out = new_image(rgb.size(), CV_8UC3);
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
  cv::Mat out = new_image(rgb.size(), CV_8UC3);
  // The 5 x 5 sums of Y and Y^2 as exact integers: per row, the sums of each column over the
  // window's rows, then a sliding sum along the row. The same values as differences of summed-area
  // tables, without the two image-sized tables of 64-bit values.
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
    std::vector<int32_t> col_sum(w), col_sq(w);
    for (int y = range.start; y < range.end; ++y) {
      const int y0 = std::max(y - 2, 0);
      const int y1 = std::min(y + 3, h);
      std::fill(col_sum.begin(), col_sum.end(), 0);
      std::fill(col_sq.begin(), col_sq.end(), 0);
      for (int yy = y0; yy < y1; ++yy) {
        const uint8_t* l = luma.ptr<uint8_t>(yy);
        for (int x = 0; x < w; ++x) {
          const int32_t v = l[x];
          col_sum[x] += v;
          col_sq[x] += v * v;
        }
      }
      const uint8_t* src = rgb.ptr<uint8_t>(y);
      const uint8_t* lum = luma.ptr<uint8_t>(y);
      const uint8_t* bl = blurred.ptr<uint8_t>(y);
      uint8_t* d = out.ptr<uint8_t>(y);
      int32_t win_sum = 0, win_sq = 0;
      for (int x = 0; x < std::min(2, w); ++x) {
        win_sum += col_sum[x];
        win_sq += col_sq[x];
      }
      for (int x = 0; x < w; ++x) {
        // The window moves from columns x - 3 .. x + 1 to x - 2 .. x + 2.
        if (x + 2 < w) {
          win_sum += col_sum[x + 2];
          win_sq += col_sq[x + 2];
        }
        if (x - 3 >= 0) {
          win_sum -= col_sum[x - 3];
          win_sq -= col_sq[x - 3];
        }
        const int x0 = std::max(x - 2, 0);
        const int x1 = std::min(x + 3, w);
        const double n = static_cast<double>((y1 - y0) * (x1 - x0));
        const double mean = static_cast<double>(win_sum) / n;
        const double mean_sq = static_cast<double>(win_sq) / n;
        const float weight = sharpen_weight(mean_sq - mean * mean);
        const float yv = lum[x];
        const uint8_t sharp =
            saturate_u8((yv - static_cast<float>(bl[x])) * (amount * weight) + yv);
        if (lum[x] == 0) {
          d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = sharp;
          continue;
        }
        const float ratio_num = sharp;
        for (int c = 0; c < 3; ++c)
          d[3 * x + c] = saturate_u8(static_cast<float>(src[3 * x + c]) * ratio_num / yv);
      }
    }
  });
  return out;
}

cv::Mat compress_highlight_tones(const cv::Mat& image, uint8_t knee, uint8_t ceiling) {
  const cv::Mat rgb = as_rgb(image);
  if (knee >= ceiling) return rgb;
  const auto curve = highlight_curve(knee, ceiling);
  cv::Mat out = new_image(rgb.size(), CV_8UC3);
  cv::LUT(rgb, cv::Mat(1, 256, CV_8U, const_cast<uint8_t*>(curve.data())), out);
  return out;
}

}  // namespace qjv
