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
  std::vector<cv::Point2f> points;  // relative to the centre (w/2, h/2)
};

EdgePoints edge_points(const cv::Mat& edges) {
  EdgePoints e{edges.cols, edges.rows, {}};
  const float cx = static_cast<float>(edges.cols) / 2.0f;
  const float cy = static_cast<float>(edges.rows) / 2.0f;
  for (int y = 0; y < edges.rows; ++y) {
    const uint8_t* s = edges.ptr<uint8_t>(y);
    for (int x = 0; x < edges.cols; ++x)
      if (s[x] != 0) e.points.emplace_back(static_cast<float>(x) - cx, static_cast<float>(y) - cy);
  }
  return e;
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
  for (const cv::Point2f& p : e.points) {
    const float v = c * p.y - s * p.x + half;
    // Rounded half away from zero without a library call: truncate v +- 0.5.
    const int k = static_cast<int>(v + std::copysign(0.5f, v));
    if (k >= 0 && k < n) {
      ++bins[k];
      ++total;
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
