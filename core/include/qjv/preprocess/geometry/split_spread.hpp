#pragma once
// An open two-page spread cut at its gutter, keeping the page whose lower part is busier (the
// data page carries the MRZ at its foot).
#include <opencv2/core.hpp>

namespace qjv {

cv::Mat split_spread(const cv::Mat& image);

}  // namespace qjv
