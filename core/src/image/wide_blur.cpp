/*
 * Blurs a grey image by computing the Gaussian at sparse grid points and interpolating the rest.
 * One parallel pass over the grid rows fills a small float table, and a second reads that table to
 * write the full-size output, so the first must finish before the second starts. The same two
 * grids set the table's size and the interpolation spans, which keeps the indices of both passes
 * in agreement. Small sigmas and empty images go to the plain blur instead.
 */
#include "image/wide_blur.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "image/arith.hpp"
#include "image/buffer.hpp"
#include "image/filter.hpp"

namespace qjv {

namespace {

// Every `step`-th index of 0 .. n - 1, and n - 1.
std::vector<int> grid(int n, int step) {
  std::vector<int> g;
  for (int i = 0; i < n; i += step)
    g.push_back(i);
  // Ending on n - 1 leaves no pixel past the last grid point: n = 12 with step 5 gives 0, 5, 10,
  // 11. n must be at least 1, since back() needs an element.
  if (g.back() != n - 1) g.push_back(n - 1);
  return g;
}

// acc[x] += w * row[x] over a whole row; vectorised.
__attribute__((target_clones("avx2", "default"))) void add_scaled(float* __restrict acc,
                                                                  const uint8_t* __restrict row,
                                                                  float w, int n) {
  for (int x = 0; x < n; ++x)
    acc[x] += w * static_cast<float>(row[x]);
}

// For position p of the full axis: the grid interval holding it and the weight of its far end.
struct Span {
  std::vector<int> lower;
  std::vector<float> weight;
};

Span spans(const std::vector<int>& g, int n) {
  Span s{std::vector<int>(n), std::vector<float>(n)};
  size_t k = 0;
  for (int p = 0; p < n; ++p) {
    // k stops at the second-last grid point, so the last position gets weight 1 in the final
    // interval. With 0, 5, 10, 11, p = 7 gives k = 1 and weight 2/5.
    while (k + 2 < g.size() && g[k + 1] <= p)
      ++k;
    s.lower[p] = static_cast<int>(k);
    const int a = g[k];
    // A one-point grid has no far end; b then equals a and the weight is 0, avoiding a division by
    // zero.
    const int b = g[std::min(k + 1, g.size() - 1)];
    s.weight[p] = b > a ? static_cast<float>(p - a) / static_cast<float>(b - a) : 0.0f;
  }
  return s;
}

}  // namespace

cv::Mat gaussian_blur_wide(const cv::Mat& grey, float sigma) {
  CV_Assert(grey.type() == CV_8UC1);
  const int step = static_cast<int>(sigma / 8.0f);
  // Sigma below 16 gives a step under 2, where a grid would skip nothing.
  if (step < 2 || grey.empty()) return gaussian_blur(grey, sigma);
  const int w = grey.cols;
  const int h = grey.rows;
  const int radius = static_cast<int>(std::ceil(2.0f * sigma));
  std::vector<float> kernel(2 * radius + 1);
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    const double v = std::exp(-(static_cast<double>(i) * i) / (2.0 * sigma * sigma));
    kernel[i + radius] = static_cast<float>(v);
    sum += v;
  }
  // Dividing by the sum makes the weights add up to about 1, so flat areas keep their brightness.
  for (float& k : kernel)
    k = static_cast<float>(k / sum);

  const std::vector<int> rows = grid(h, step);
  const std::vector<int> cols = grid(w, step);
  const int nr = static_cast<int>(rows.size());
  const int nc = static_cast<int>(cols.size());
  // Vertical pass on the grid rows over every column (contiguous, vectorised), then the
  // horizontal pass at the grid columns only.
  cv::Mat samples(nr, nc, CV_32F);
  cv::parallel_for_(cv::Range(0, nr), [&](const cv::Range& r) {
    // Each band has its own accumulator and writes its own rows of samples, so no locking is
    // needed.
    std::vector<float> acc(w);
    for (int k = r.start; k < r.end; ++k) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int j = -radius; j <= radius; ++j) {
        const int y = std::clamp(rows[k] + j, 0, h - 1);
        add_scaled(acc.data(), grey.ptr<uint8_t>(y), kernel[j + radius], w);
      }
      float* out = samples.ptr<float>(k);
      for (int c = 0; c < nc; ++c) {
        float v = 0.0f;
        for (int i = -radius; i <= radius; ++i)
          v += kernel[i + radius] * acc[std::clamp(cols[c] + i, 0, w - 1)];
        out[c] = v;
      }
    }
  });

  const Span sy = spans(rows, h);
  const Span sx = spans(cols, w);
  cv::Mat out = new_image(grey.size(), CV_8UC1);
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const int k = sy.lower[y];
      const float* a = samples.ptr<float>(k);
      // On the last grid row, as in a one-row image, b falls back to a.
      const float* b = samples.ptr<float>(std::min(k + 1, nr - 1));
      const float wy = sy.weight[y];
      uint8_t* d = out.ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x) {
        const int c = sx.lower[x];
        const int c1 = std::min(c + 1, nc - 1);
        const float wx = sx.weight[x];
        const float top = a[c] + wx * (a[c1] - a[c]);
        const float bottom = b[c] + wx * (b[c1] - b[c]);
        d[x] = saturate_u8(top + wy * (bottom - top));
      }
    }
  });
  return out;
}

}  // namespace qjv
