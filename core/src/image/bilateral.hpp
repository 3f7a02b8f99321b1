#pragma once
// Edge-keeping smoothing of 8-bit RGB images.
#include <opencv2/core.hpp>

namespace qjv {

// Bilateral filter over the square window of (2 radius + 1)^2 offsets, neighbours clamped into
// the image. Weight = exp(-(dx^2 + dy^2) / (2 sigma_space^2)) x exp(-|RGB_p - RGB_q|^2 /
// (2 sigma_colour^2)), the colour distance Euclidean over the three channels of the unfiltered
// image. Each channel is the weighted mean, truncated toward zero. (OpenCV's bilateralFilter
// uses a round window and an L1 colour distance, hence this one.)
cv::Mat bilateral_filter(const cv::Mat& rgb, int radius, float sigma_space, float sigma_colour);

}  // namespace qjv
