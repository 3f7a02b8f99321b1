#include "image/bilateral.hpp"

#include "image/buffer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace qjv {

namespace {

// exp(x) for -87 <= x <= 0 in 32-bit float, written so the compiler can vectorise the pixel loop
// (std::exp is a library call that it cannot): range reduction by powers of two and a degree-6
// polynomial; within one ulp of the library's value.
inline float exp_reduced(float x) {
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kLn2Hi = 0.693359375f;
  constexpr float kLn2Lo = -2.12194440e-4f;
  // Round to nearest by the 1.5 x 2^23 trick (vectorises, unlike nearbyint).
  constexpr float kRound = 12582912.0f;
  const float n = (x * kLog2e + kRound) - kRound;
  const float r = (x - n * kLn2Hi) - n * kLn2Lo;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  const int32_t bits = (static_cast<int32_t>(n) + 127) << 23;
  return p * std::bit_cast<float>(bits);
}

// The largest squared colour distance of two 8-bit RGB pixels.
constexpr int kMaxDistance2 = 3 * 255 * 255;

// Adds one window offset's contribution for a whole row. The squared colour distance of two
// 8-bit pixels is an integer, so the colour weight is looked up: `weights[d]` for d up to `cap`,
// where every farther distance also lands and weighs 0. The loop has no floating-point branches,
// so it vectorises.
__attribute__((target_clones("avx2", "default"))) void accumulate_offset(
    int width, const float* __restrict weights, int cap, float spatial, const float* __restrict pr,
    const float* __restrict pg, const float* __restrict pb, const float* __restrict qr,
    const float* __restrict qg, const float* __restrict qb, float* __restrict sw,
    float* __restrict sr, float* __restrict sg, float* __restrict sb) {
  for (int x = 0; x < width; ++x) {
    const float dr = pr[x] - qr[x];
    const float dg = pg[x] - qg[x];
    const float db = pb[x] - qb[x];
    const int d2 = static_cast<int>(dr * dr + dg * dg + db * db);
    const float w = spatial * weights[std::min(d2, cap)];
    sw[x] += w;
    sr[x] += w * qr[x];
    sg[x] += w * qg[x];
    sb[x] += w * qb[x];
  }
}

}  // namespace

cv::Mat bilateral_filter(const cv::Mat& rgb, int radius, float sigma_space, float sigma_colour) {
  CV_Assert(rgb.type() == CV_8UC3 && radius >= 0);
  const int w = rgb.cols;
  const int h = rgb.rows;
  cv::Mat out = new_image(rgb.size(), CV_8UC3);
  if (rgb.empty()) return out;
  const int stride = w + 2 * radius;
  const int slots = 2 * radius + 1;
  // A sigma of 0 keeps only the centre (spatial) or identical colours (colour) instead of 0 / 0.
  const bool colour_blind = !(sigma_colour > 0.0f);
  const float colour_scale = colour_blind ? 0.0f : -1.0f / (2.0f * sigma_colour * sigma_colour);
  const int limit = colour_blind ? 0 : static_cast<int>(std::min(87.0f / -colour_scale, 1.0e9f));
  // Colour weight of every squared distance; beyond `limit` (weight below exp(-87), 1e-38) it is 0.
  const int cap = std::min(limit, kMaxDistance2) + 1;
  std::vector<float> colour_weight(static_cast<size_t>(cap) + 1, 0.0f);
  for (int d = 0; d <= std::min(limit, kMaxDistance2); ++d)
    colour_weight[d] = exp_reduced(static_cast<float>(d) * colour_scale);
  std::vector<float> spatial;
  const float ss = 2.0f * sigma_space * sigma_space;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const float d = static_cast<float>(dx * dx + dy * dy);
      spatial.push_back(sigma_space > 0.0f ? std::exp(-d / ss) : (d == 0.0f ? 1.0f : 0.0f));
    }
  }

  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
    // Float planes of the window's rows, kept in a ring by row index and padded by `radius`
    // columns on each side with the edge value, so a shifted row needs no clamping of its columns;
    // rows are clamped by index. Each row is converted once per band of rows.
    std::vector<float> ring(static_cast<size_t>(slots) * 3 * stride);
    std::vector<int> loaded(slots, -1);
    std::vector<const float*> window(slots);
    const auto planes_of = [&](int row) -> const float* {
      const int slot = row % slots;
      float* base = ring.data() + static_cast<size_t>(slot) * 3 * stride;
      if (loaded[slot] != row) {
        const uint8_t* s = rgb.ptr<uint8_t>(row);
        for (int c = 0; c < 3; ++c) {
          float* d = base + static_cast<size_t>(c) * stride;
          for (int x = 0; x < stride; ++x)
            d[x] = s[3 * std::clamp(x - radius, 0, w - 1) + c];
        }
        loaded[slot] = row;
      }
      return base;
    };
    std::vector<float> acc(4 * static_cast<size_t>(w));
    float* sw = acc.data();
    float* sr = sw + w;
    float* sg = sr + w;
    float* sb = sg + w;
    for (int y = range.start; y < range.end; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      // The window's rows are consecutive, so they occupy distinct slots.
      for (int dy = -radius; dy <= radius; ++dy)
        window[dy + radius] = planes_of(std::clamp(y + dy, 0, h - 1)) + radius;
      const float* p = planes_of(y) + radius;
      int k = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        const float* q0 = window[dy + radius];
        for (int dx = -radius; dx <= radius; ++dx, ++k) {
          const float* q = q0 + dx;
          accumulate_offset(w, colour_weight.data(), cap, spatial[k], p, p + stride, p + 2 * stride,
                            q, q + stride, q + 2 * stride, sw, sr, sg, sb);
        }
      }
      uint8_t* d = out.ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x) {
        // The centre contributes weight 1, so the sum is never 0.
        d[3 * x + 0] = static_cast<uint8_t>(std::min(sr[x] / sw[x], 255.0f));
        d[3 * x + 1] = static_cast<uint8_t>(std::min(sg[x] / sw[x], 255.0f));
        d[3 * x + 2] = static_cast<uint8_t>(std::min(sb[x] / sw[x], 255.0f));
      }
    }
  });
  return out;
}

}  // namespace qjv
