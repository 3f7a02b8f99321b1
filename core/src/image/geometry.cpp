#include "image/geometry.hpp"

#include <opencv2/core.hpp>

#include "image/buffer.hpp"

namespace qjv {

cv::Mat turn_quarter_cw(const cv::Mat& image) {
  if (image.empty()) return cv::Mat();
  cv::Mat out = new_image(image.cols, image.rows, image.type());
  cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
  return out;
}

cv::Mat turn_quarter_ccw(const cv::Mat& image) {
  if (image.empty()) return cv::Mat();
  cv::Mat out = new_image(image.cols, image.rows, image.type());
  cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
  return out;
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
