#include "preprocess/geometry/deskew.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "image/colour.hpp"
#include "image/filter.hpp"
#include "image/resample.hpp"
#include "image/warp.hpp"

namespace qjv {

namespace {

struct EdgePoints {
  int width = 0;
  int height = 0;
  // Relative to the centre (w/2, h/2), as two arrays so the projection vectorises.
  std::vector<float> xs;
  std::vector<float> ys;
};

EdgePoints edge_points(const cv::Mat& edges) {
  EdgePoints e{edges.cols, edges.rows, {}, {}};
  const float cx = static_cast<float>(edges.cols) / 2.0f;
  const float cy = static_cast<float>(edges.rows) / 2.0f;
  for (int y = 0; y < edges.rows; ++y) {
    const uint8_t* s = edges.ptr<uint8_t>(y);
    for (int x = 0; x < edges.cols; ++x) {
      if (s[x] != 0) {
        e.xs.push_back(static_cast<float>(x) - cx);
        e.ys.push_back(static_cast<float>(y) - cy);
      }
    }
  }
  return e;
}

// The projection bin of each point, rounded half away from zero without a library call
// (truncating v +- 0.5), so the loop vectorises; the same arithmetic in every clone.
__attribute__((target_clones("avx2", "default"))) void project(const float* __restrict xs,
                                                               const float* __restrict ys,
                                                               int count, float c, float s,
                                                               float half, int32_t* __restrict k) {
  for (int i = 0; i < count; ++i) {
    const float v = c * ys[i] - s * xs[i] + half;
    k[i] = static_cast<int32_t>(v + std::copysign(0.5f, v));
  }
}

double variance_of(const EdgePoints& e, float degrees, std::vector<uint32_t>& bins) {
  if (e.width == 0 || e.height == 0) return 0.0;
  const float rad = degrees * std::numbers::pi_v<float> / 180.0f;
  const float s = std::sin(rad);
  const float c = std::cos(rad);
  const int n = static_cast<int>(std::ceil(std::fabs(s) * static_cast<float>(e.width) +
                                           std::fabs(c) * static_cast<float>(e.height)));
  if (n <= 0) return 0.0;
  bins.assign(n, 0);
  const float half = static_cast<float>(n) / 2.0f;
  uint64_t total = 0;
  constexpr int kChunk = 4096;
  int32_t k[kChunk];
  const int count = static_cast<int>(e.xs.size());
  for (int i0 = 0; i0 < count; i0 += kChunk) {
    const int m = std::min(kChunk, count - i0);
    project(e.xs.data() + i0, e.ys.data() + i0, m, c, s, half, k);
    for (int i = 0; i < m; ++i) {
      if (k[i] >= 0 && k[i] < n) {
        ++bins[k[i]];
        ++total;
      }
    }
  }
  const double mean = static_cast<double>(total) / n;
  double sum = 0.0;
  for (uint32_t b : bins)
    sum += (b - mean) * (b - mean);
  return sum / n;
}

}  // namespace

double projection_variance(const cv::Mat& edges, float degrees) {
  std::vector<uint32_t> bins;
  return variance_of(edge_points(edges), degrees, bins);
}

SkewSearch estimate_skew(const cv::Mat& image, float scale, float max_angle) {
  const int w = static_cast<int>(std::max(scale * static_cast<float>(image.cols), 300.0f));
  const int h = static_cast<int>(std::max(scale * static_cast<float>(image.rows), 300.0f));
  // Grey before the reduction, a third of the resampling work; the edge map is the same to within
  // rounding. The grey rows are made as the reduction reads them.
  const cv::Size fit = fit_dimensions(image.cols, image.rows, w, h);
  const cv::Mat work = (w == image.cols && h == image.rows) || fit == image.size()
                           ? to_grey(image)
                           : resize_triangle_grey(image, fit.width, fit.height);
  const EdgePoints points = edge_points(canny(gaussian_blur(work, 1.5f), 50, 150));
  std::vector<uint32_t> bins;
  // The medium and fine searches revisit angles; each is projected once.
  std::map<float, double> seen;
  return search_skew(
      [&](float d) {
        const auto [it, fresh] = seen.try_emplace(d, 0.0);
        if (fresh) it->second = variance_of(points, d, bins);
        return it->second;
      },
      max_angle);
}

cv::Mat rotate_onto_canvas(const cv::Mat& image, float degrees) {
  const cv::Mat rgb = as_rgb(image);
  const PixelSize canvas = rotated_canvas(rgb.cols, rgb.rows, degrees);
  const double t = -static_cast<double>(degrees) * std::numbers::pi / 180.0;
  const double c = std::cos(t);
  const double s = std::sin(t);
  // Pixel centres at integer coordinates; the forward map is R(t)(p - centre) + canvas centre,
  // so each output pixel samples R(-t)(q - canvas centre) + centre.
  const double cx = (rgb.cols - 1) / 2.0;
  const double cy = (rgb.rows - 1) / 2.0;
  const double qx = (canvas.width - 1) / 2.0;
  const double qy = (canvas.height - 1) / 2.0;
  const cv::Matx23d inverse(c, s, cx - c * qx - s * qy, -s, c, cy + s * qx - c * qy);
  return warp_affine_bilinear(rgb, inverse, {canvas.width, canvas.height},
                              cv::Scalar(255, 255, 255));
}

cv::Mat deskew_page(const cv::Mat& image, float deskew_scale, float deskew_max_angle) {
  if (image.empty()) return image;
  const SkewSearch s = estimate_skew(image, deskew_scale, deskew_max_angle);
  if (!skew_worth_rotating(s)) return image;
  return rotate_onto_canvas(image, s.angle);
}

}  // namespace qjv
