#pragma once
// Gaussian blur with a wide kernel (sigma of tens of pixels), such as an illumination background.
#include <opencv2/core.hpp>

namespace qjv {

// The Gaussian blur of gaussian_blur (radius ceil(2 sigma), normalised, the nearest edge pixel
// beyond the border, rounded half away from zero), evaluated exactly on a grid of every
// max(sigma / 8, 1)-th row and column (the last row and column included) and bilinear between
// the grid points. At such a sigma the blurred image is smooth enough that the interpolation moves
// no value by more than about a tenth of a grey level, at a small share of the cost.
cv::Mat gaussian_blur_wide(const cv::Mat& grey, float sigma);

}  // namespace qjv
