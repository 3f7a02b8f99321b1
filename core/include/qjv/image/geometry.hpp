#pragma once
// Quarter and half turns and crops. Each returns a new image that owns its pixels.
#include <opencv2/core.hpp>

namespace qjv {

cv::Mat turn_quarter_cw(const cv::Mat& image);
cv::Mat turn_quarter_ccw(const cv::Mat& image);
cv::Mat turn_half(const cv::Mat& image);

// The rectangle clipped to the image; an empty clip gives an empty image.
cv::Mat crop(const cv::Mat& image, int x, int y, int width, int height);

}  // namespace qjv
