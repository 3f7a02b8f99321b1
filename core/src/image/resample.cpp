#include "image/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "image/arith.hpp"
#include "image/buffer.hpp"
#include "image/colour.hpp"

namespace qjv {

namespace {

using Kernel = float (*)(float);

float triangle_kernel(float x) {
  const float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3_kernel(float x) {
  return std::fabs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
}

// Source taps of every output position along one axis.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int> offset;  // into weights
  std::vector<float> weights;
};

Taps make_taps(int in, int out, Kernel kernel, float support) {
  Taps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  const float sratio = std::max(ratio, 1.0f);
  const float reach = support * sratio;
  for (int o = 0; o < out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const int left = std::clamp(static_cast<int>(std::floor(centre - reach)), 0, in - 1);
    const int right = std::clamp(static_cast<int>(std::ceil(centre + reach)), left + 1, in);
    t.first[o] = left;
    t.count[o] = right - left;
    t.offset[o] = static_cast<int>(t.weights.size());
    float sum = 0.0f;
    for (int i = left; i < right; ++i) {
      const float w = kernel((static_cast<float>(i) - (centre - 0.5f)) / sratio);
      t.weights.push_back(w);
      sum += w;
    }
    float* w = t.weights.data() + t.offset[o];
    if (sum == 0.0f) {
      // Cannot happen with these kernels; keep the nearest pixel rather than divide by zero.
      const int nearest = std::clamp(static_cast<int>(centre), left, right - 1);
      std::fill(w, w + t.count[o], 0.0f);
      w[nearest - left] = 1.0f;
    } else {
      for (int k = 0; k < t.count[o]; ++k)
        w[k] /= sum;
    }
  }
  return t;
}

// d[i] += w * s[i] over a whole row; the same arithmetic in every clone (no fused multiply-add),
// so the result does not depend on the processor.
__attribute__((target_clones("avx2", "default"))) void add_weighted_row(float* __restrict d,
                                                                        const uint8_t* __restrict s,
                                                                        float w, int n) {
  for (int i = 0; i < n; ++i)
    d[i] += w * static_cast<float>(s[i]);
}

// One output row at a time: the vertical taps are summed into a row of floats (in_w * ch wide),
// which the horizontal taps then reduce and round. No image-sized intermediate exists, so a large
// resize touches no fresh memory beyond its result. With `grey_first` a colour image is read as
// its to_grey rows, each converted once per band into a ring as wide as the vertical taps.
cv::Mat resample(const cv::Mat& image, int width, int height, Kernel kernel, float support,
                 bool grey_first = false) {
  CV_Assert(image.depth() == CV_8U && width > 0 && height > 0);
  const bool grey = grey_first && image.channels() >= 3;
  if (image.empty())
    return cv::Mat(height, width, grey ? CV_8UC1 : image.type(), cv::Scalar::all(0));
  if (image.cols == width && image.rows == height) return grey ? to_grey(image) : copy_image(image);
  const int ch = grey ? 1 : image.channels();
  const int in_w = image.cols;
  const int n = in_w * ch;
  const bool same_rows = height == image.rows;
  const bool same_cols = width == in_w;
  const Taps vt = same_rows ? Taps{} : make_taps(image.rows, height, kernel, support);
  const Taps ht = same_cols ? Taps{} : make_taps(in_w, width, kernel, support);
  cv::Mat out = new_image(height, width, CV_8UC(ch));
  int slots = 1;
  for (int c : vt.count)
    slots = std::max(slots, c);
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
    std::vector<float> row(static_cast<size_t>(n));
    float* v = row.data();
    std::vector<uint8_t> ring(grey ? static_cast<size_t>(slots) * in_w : 0);
    std::vector<int> loaded(grey ? slots : 0, -1);
    const auto source = [&](int y) -> const uint8_t* {
      if (!grey) return image.ptr<uint8_t>(y);
      const int slot = y % slots;
      uint8_t* p = ring.data() + static_cast<size_t>(slot) * in_w;
      if (loaded[slot] != y) {
        grey_row(image.ptr<uint8_t>(y), p, in_w, image.channels());
        loaded[slot] = y;
      }
      return p;
    };
    for (int y = r.start; y < r.end; ++y) {
      if (same_rows) {
        const uint8_t* s = source(y);
        for (int i = 0; i < n; ++i)
          v[i] = static_cast<float>(s[i]);
      } else {
        std::fill(v, v + n, 0.0f);
        const float* w = vt.weights.data() + vt.offset[y];
        for (int k = 0; k < vt.count[y]; ++k)
          add_weighted_row(v, source(vt.first[y] + k), w[k], n);
      }
      uint8_t* d = out.ptr<uint8_t>(y);
      if (same_cols) {
        for (int i = 0; i < n; ++i)
          d[i] = saturate_u8(v[i]);
        continue;
      }
      if (ch == 3) {
        // The three channels side by side, each summed in the same order as below.
        for (int x = 0; x < width; ++x) {
          const float* w = ht.weights.data() + ht.offset[x];
          const float* base = v + static_cast<ptrdiff_t>(ht.first[x]) * 3;
          float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
          for (int k = 0; k < ht.count[x]; ++k) {
            a0 += w[k] * base[3 * k];
            a1 += w[k] * base[3 * k + 1];
            a2 += w[k] * base[3 * k + 2];
          }
          d[3 * x] = saturate_u8(a0);
          d[3 * x + 1] = saturate_u8(a1);
          d[3 * x + 2] = saturate_u8(a2);
        }
        continue;
      }
      for (int x = 0; x < width; ++x) {
        const float* w = ht.weights.data() + ht.offset[x];
        const float* base = v + static_cast<ptrdiff_t>(ht.first[x]) * ch;
        const int count = ht.count[x];
        for (int c = 0; c < ch; ++c) {
          float acc = 0.0f;
          for (int k = 0; k < count; ++k)
            acc += w[k] * base[k * ch + c];
          d[x * ch + c] = saturate_u8(acc);
        }
      }
    }
  });
  return out;
}

}  // namespace

cv::Mat resize_triangle(const cv::Mat& image, int width, int height) {
  return resample(image, width, height, triangle_kernel, 1.0f);
}

cv::Mat resize_lanczos3(const cv::Mat& image, int width, int height) {
  return resample(image, width, height, lanczos3_kernel, 3.0f);
}

cv::Mat resize_triangle_grey(const cv::Mat& image, int width, int height) {
  return resample(image, width, height, triangle_kernel, 1.0f, true);
}

cv::Size fit_dimensions(int width, int height, int target_width, int target_height) {
  const double wr = static_cast<double>(target_width) / std::max(width, 1);
  const double hr = static_cast<double>(target_height) / std::max(height, 1);
  const double ratio = std::min(wr, hr);
  const auto side = [&](int v) {
    return std::max(static_cast<int>(round_half_away(static_cast<double>(v) * ratio)), 1);
  };
  return {side(width), side(height)};
}

cv::Mat resize_fit_triangle(const cv::Mat& image, int target_width, int target_height) {
  if (image.cols == target_width && image.rows == target_height) return copy_image(image);
  const cv::Size s = fit_dimensions(image.cols, image.rows, target_width, target_height);
  return resize_triangle(image, s.width, s.height);
}

}  // namespace qjv
