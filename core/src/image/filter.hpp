#pragma once
// Neighbourhood filters on 8-bit grey images.
#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace qjv {

// Gaussian blur with a normalised kernel of radius ceil(2 sigma), the nearest edge pixel standing
// in beyond the border; computed in float, rounded half away from zero. sigma <= 0: a copy.
cv::Mat gaussian_blur(const cv::Mat& grey, float sigma);

// Canny edges (255 edge, 0 not): Gaussian pre-blur of sigma 1.4, 3 x 3 Sobel gradients, Euclidean
// magnitude, non-maximum suppression in four directions, hysteresis between low and high.
cv::Mat canny(const cv::Mat& grey, double low, double high);

// Otsu's threshold level: pixels above it form the bright class.
int otsu_level(const cv::Mat& grey);

// The same level from the 256-bin histogram of an image, for callers that gather it themselves.
int otsu_level(const std::array<uint32_t, 256>& histogram);

// Grey closing (maximum then minimum) and erosion over a width x height rectangle anchored at
// (width / 2, height / 2); offsets falling outside the image are skipped.
cv::Mat grey_close(const cv::Mat& grey, int width, int height);
cv::Mat grey_erode(const cv::Mat& grey, int width, int height);

}  // namespace qjv
