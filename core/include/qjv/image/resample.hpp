#pragma once
// Separable resampling of 8-bit images (any channel count). Each output pixel centre maps to
// (x + 0.5) x in / out in the source; when shrinking, the kernel is widened by the scale so every
// source pixel contributes (no aliasing). Rows are filtered first into floats, then columns, and
// the result is rounded half away from zero and clamped.
#include <opencv2/core.hpp>

namespace qjv {

// Triangle (bilinear) filter, support 1. Same size: a copy.
cv::Mat resize_triangle(const cv::Mat& image, int width, int height);

// resize_triangle(to_grey(image), width, height), without the full-size grey copy.
cv::Mat resize_triangle_grey(const cv::Mat& image, int width, int height);

// Lanczos filter with 3 lobes (OpenCV's INTER_LANCZOS4 has 4). Same size: a copy.
cv::Mat resize_lanczos3(const cv::Mat& image, int width, int height);

// The largest size of the same aspect ratio that fits into target_w x target_h (scaling up or
// down): ratio = min(tw / w, th / h) in 64-bit float, each side rounded half away from zero, at
// least 1.
cv::Size fit_dimensions(int width, int height, int target_width, int target_height);

// Fit-resize with the triangle filter. A target equal to the image's own size gives a copy.
cv::Mat resize_fit_triangle(const cv::Mat& image, int target_width, int target_height);

}  // namespace qjv
