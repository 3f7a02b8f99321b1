#include "image/geometry.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

#include "image/buffer.hpp"

namespace qjv {

namespace {

// A quarter turn in one pass, tile by tile so that both the rows written and the columns read stay
// in cache (a transpose followed by a flip walks a large image twice, column-wise).
template <size_t N>
void turn_tiles(const cv::Mat& src, cv::Mat& dst, bool clockwise) {
  constexpr int kTile = 64;
  const int h = src.rows;
  const int w = src.cols;
  for (int i0 = 0; i0 < dst.rows; i0 += kTile) {
    const int i1 = std::min(i0 + kTile, dst.rows);
    for (int j0 = 0; j0 < dst.cols; j0 += kTile) {
      const int j1 = std::min(j0 + kTile, dst.cols);
      for (int i = i0; i < i1; ++i) {
        uint8_t* d = dst.ptr<uint8_t>(i);
        for (int j = j0; j < j1; ++j) {
          // Clockwise the top-left comes from the bottom-left, counter-clockwise from the
          // top-right.
          const uint8_t* s = clockwise ? src.ptr<uint8_t>(h - 1 - j) + N * i
                                       : src.ptr<uint8_t>(j) + N * (w - 1 - i);
          std::memcpy(d + N * j, s, N);
        }
      }
    }
  }
}

cv::Mat turn_quarter(const cv::Mat& image, bool clockwise) {
  if (image.empty()) return cv::Mat();
  cv::Mat out = new_image(image.cols, image.rows, image.type());
  switch (image.elemSize()) {
    case 1:
      turn_tiles<1>(image, out, clockwise);
      break;
    case 3:
      turn_tiles<3>(image, out, clockwise);
      break;
    case 4:
      turn_tiles<4>(image, out, clockwise);
      break;
    default:
      cv::rotate(image, out, clockwise ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
  }
  return out;
}

}  // namespace

cv::Mat turn_quarter_cw(const cv::Mat& image) {
  return turn_quarter(image, true);
}

cv::Mat turn_quarter_ccw(const cv::Mat& image) {
  return turn_quarter(image, false);
}

cv::Mat turn_half(const cv::Mat& image) {
  if (image.empty()) return cv::Mat();
  cv::Mat out = new_image(image.size(), image.type());
  cv::rotate(image, out, cv::ROTATE_180);
  return out;
}

cv::Mat crop(const cv::Mat& image, int x, int y, int width, int height) {
  const cv::Rect r = cv::Rect(x, y, width, height) & cv::Rect(0, 0, image.cols, image.rows);
  if (r.empty()) return cv::Mat();
  return copy_image(image(r));
}

}  // namespace qjv
