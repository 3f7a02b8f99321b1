#include "preprocess/geometry/orient.hpp"

#include <array>

#include "image/arith.hpp"
#include "image/colour.hpp"
#include "image/filter.hpp"
#include "image/geometry.hpp"
#include "image/resample.hpp"

namespace qjv {

std::optional<cv::Mat> rotate_by_side(const cv::Mat& image, Side side) {
  switch (side) {
    case Side::Top:
      return turn_half(as_rgb(image));
    case Side::Left:
      return turn_quarter_ccw(as_rgb(image));
    case Side::Right:
      return turn_quarter_cw(as_rgb(image));
    case Side::Bottom:
      break;
  }
  return std::nullopt;
}

bool edge_strip_dense(const cv::Mat& edges, Side side) {
  const int w = edges.cols;
  const int h = edges.rows;
  if (w < 50 || h < 80) return false;
  const bool rows = side == Side::Top || side == Side::Bottom;
  const int across = rows ? h : w;
  const int length = rows ? w : h;
  const int outer = static_cast<int>(trunc_mul(0.18f, across));
  const int inner = static_cast<int>(trunc_mul(0.12f, across));
  if (outer == 0 || inner == 0) return false;
  // Strips as ranges across the edge, counted from the near border.
  const bool far = side == Side::Bottom || side == Side::Right;
  const auto strip = [&](int from, int thickness) {
    const int a = far ? across - from - thickness : from;
    const cv::Range r(a, a + thickness);
    const cv::Mat m = rows ? edges.rowRange(r) : edges.colRange(r);
    return static_cast<double>(cv::countNonZero(m)) / (static_cast<double>(thickness) * length);
  };
  const double outer_d = strip(0, outer);
  const double inner_d = strip(outer, inner);
  return outer_d > 0.06 && outer_d > 1.8 * inner_d;
}

cv::Mat orient_page(const cv::Mat& image, const FaceOrientation& face) {
  if (image.cols < 100 || image.rows < 100) return image;
  return orient_page(image, face, detect_mrz_band(image, kMrzMinThicknessInput));
}

cv::Mat orient_page(const cv::Mat& image, const FaceOrientation& face, const MrzBand& band) {
  if (image.cols < 100 || image.rows < 100) return image;
  // A clear upright face outweighs a band: a data page prints its portrait upright over its MRZ,
  // so a band that would turn such a page is other print (a title, a caption). The text models'
  // further looks read the page turned when it holds no MRZ the way it stands.
  const bool face_upright = face.side == Side::Top && !face.weak;
  if (band.side && band.score >= 0.35f && !face_upright)
    return rotate_by_side(image, *band.side).value_or(image);
  if (face.side) {
    switch (*face.side) {
      case Side::Left:
        return turn_quarter_cw(as_rgb(image));
      case Side::Right:
        return turn_quarter_ccw(as_rgb(image));
      case Side::Bottom:
        return turn_half(as_rgb(image));
      case Side::Top:
        return image;
    }
  }
  const cv::Mat small = resize_fit_triangle(image, 400, 400);
  const cv::Mat edges = canny(gaussian_blur(to_grey(small), 1.5f), 50, 150);
  std::optional<Side> dense;
  int count = 0;
  for (Side s : {Side::Top, Side::Bottom, Side::Left, Side::Right}) {
    if (edge_strip_dense(edges, s)) {
      dense = s;
      ++count;
    }
  }
  if (count != 1) return image;
  return rotate_by_side(image, *dense).value_or(image);
}

}  // namespace qjv
