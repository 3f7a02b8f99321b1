#pragma once
// Affine warps of 8-bit images.
#include <opencv2/core.hpp>

namespace qjv {

// Each output pixel (x, y) of an out_size image takes the input sampled bilinearly at
// `inverse` x (x, y, 1), and `fill` where that lies outside the input. The output rows are spread
// over the data-parallel pool.
cv::Mat warp_affine_bilinear(const cv::Mat& image, const cv::Matx23d& inverse, cv::Size out_size,
                             const cv::Scalar& fill);

}  // namespace qjv
