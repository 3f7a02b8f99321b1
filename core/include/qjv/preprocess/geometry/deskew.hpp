#pragma once
// Skew correction: the angle (up to a limit) at which the edge projection of the page is
// sharpest, rotated away on a canvas that holds the whole turned page.
#include <opencv2/core.hpp>

#include "qjv/preprocess/geometry/geometry_rules.hpp"

namespace qjv {

// Variance of the counts of edge pixels projected across the angle `degrees` into bins one pixel
// apart. `edges`: 8-bit, non-zero pixels are edges.
double projection_variance(const cv::Mat& edges, float degrees);

// The skew search on a work copy of `image` at `scale` (at least 300 pixels a side).
SkewSearch estimate_skew(const cv::Mat& image, float scale, float max_angle);

// `image` turned counter-clockwise (on screen) by `degrees` onto a canvas that holds it, white
// around it; 8-bit RGB.
cv::Mat rotate_onto_canvas(const cv::Mat& image, float degrees);

cv::Mat deskew_page(const cv::Mat& image, float deskew_scale, float deskew_max_angle);

}  // namespace qjv
