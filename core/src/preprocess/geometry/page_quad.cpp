#include "preprocess/geometry/page_quad.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace qjv {

namespace {

// The outline is sought at this longer side: a page's edge stays a clean line there while its
// text and the grain of a desk blur into no edge at all.
constexpr int kWorkSide = 640;
// Edge thresholds on 8-bit values after a 5-pixel blur: a page against a desk of another shade
// or colour clears them in at least one channel; the soft fall-off of glare and shade does not.
constexpr double kEdgeLow = 30;
constexpr double kEdgeHigh = 90;
// An outline is simplified to within this share of its length: a page's slightly curved or
// perspective-bent sides still give four corners.
constexpr double kOutlineTolerance = 0.02;
// A page smaller than this share of the image has no readable MRZ even cut out; one nearly as
// large as the image gains nothing by it.
constexpr double kLeastAreaShare = 0.015;
constexpr double kMostAreaShare = 0.9;
// Side ratios of a data page (125 x 88 mm: 1.42), an open booklet (176 x 125: 1.41) and a card
// (85.6 x 54: 1.59), with room for perspective; the face photo and the title bar fall outside.
constexpr double kLeastAspect = 1.15;
constexpr double kMostAspect = 1.9;
// Image kept around the page cut out, as a share of its shorter side: text at the page's edge
// needs a little room for the detector.
constexpr double kCutMargin = 0.04;

double distance(cv::Point2f a, cv::Point2f b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// Corners in the order top left, top right, bottom right, bottom left.
PageQuad ordered(const std::vector<cv::Point>& corners) {
  PageQuad q;
  std::vector<cv::Point2f> p(corners.begin(), corners.end());
  auto by_sum = [](cv::Point2f a, cv::Point2f b) { return a.x + a.y < b.x + b.y; };
  auto by_diff = [](cv::Point2f a, cv::Point2f b) { return a.x - a.y < b.x - b.y; };
  q[0] = *std::min_element(p.begin(), p.end(), by_sum);
  q[2] = *std::max_element(p.begin(), p.end(), by_sum);
  q[1] = *std::max_element(p.begin(), p.end(), by_diff);
  q[3] = *std::min_element(p.begin(), p.end(), by_diff);
  return q;
}

// Mean lengths of the quad's top and bottom sides, and of its left and right sides.
std::pair<double, double> side_lengths(const PageQuad& q) {
  return {(distance(q[0], q[1]) + distance(q[3], q[2])) / 2,
          (distance(q[0], q[3]) + distance(q[1], q[2])) / 2};
}

}  // namespace

std::optional<PageQuad> find_page_quad(const cv::Mat& rgb) {
  if (rgb.empty()) return std::nullopt;
  const double scale = std::min(1.0, double(kWorkSide) / std::max(rgb.cols, rgb.rows));
  cv::Mat small;
  cv::resize(rgb, small, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::GaussianBlur(small, small, cv::Size(5, 5), 0);
  std::vector<cv::Mat> channels;
  cv::split(small, channels);
  cv::Mat edges = cv::Mat::zeros(small.size(), CV_8U);
  for (const cv::Mat& c : channels) {
    cv::Mat e;
    cv::Canny(c, e, kEdgeLow, kEdgeHigh);
    edges |= e;
  }
  cv::dilate(edges, edges, cv::Mat());

  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  const double image_area = double(small.cols) * small.rows;
  std::optional<PageQuad> best;
  double best_area = 0;
  for (const auto& contour : contours) {
    const double area = cv::contourArea(contour);
    if (area < kLeastAreaShare * image_area || area > kMostAreaShare * image_area ||
        area <= best_area)
      continue;
    std::vector<cv::Point> corners;
    cv::approxPolyDP(contour, corners, kOutlineTolerance * cv::arcLength(contour, true), true);
    if (corners.size() != 4 || !cv::isContourConvex(corners)) continue;
    const PageQuad q = ordered(corners);
    const auto [across, down] = side_lengths(q);
    const double aspect = std::max(across, down) / std::max(1.0, std::min(across, down));
    if (aspect < kLeastAspect || aspect > kMostAspect) continue;
    best = q;
    best_area = area;
  }
  if (!best) return std::nullopt;
  for (cv::Point2f& p : *best)
    p *= 1.0 / scale;
  return best;
}

cv::Mat cut_out_page(const cv::Mat& rgb, const PageQuad& quad) {
  const auto [across, down] = side_lengths(quad);
  const float m = static_cast<float>(kCutMargin * std::min(across, down));
  const float w = static_cast<float>(across), h = static_cast<float>(down);
  const cv::Point2f from[4] = {quad[0], quad[1], quad[2], quad[3]};
  const cv::Point2f to[4] = {{m, m}, {m + w, m}, {m + w, m + h}, {m, m + h}};
  cv::Mat page;
  cv::warpPerspective(
      rgb, page, cv::getPerspectiveTransform(from, to),
      cv::Size(static_cast<int>(std::lround(w + 2 * m)), static_cast<int>(std::lround(h + 2 * m))),
      cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return page;
}

}  // namespace qjv
