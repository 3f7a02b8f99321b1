#pragma once
// Pixel layouts and the two grey conversions, which must not be mixed up: to_grey is the
// platform's grey (used by the analysis steps, the crops and the edge maps), luma_bt601 the luma
// of the enhancement filters.
#include <cstdint>

#include <opencv2/core.hpp>

namespace qjv {

// 8-bit RGB from 8-bit RGB (copied), grey, or RGBA (alpha dropped); 16-bit input is scaled down.
cv::Mat to_rgb(const cv::Mat& image);

// For reading only: `image` itself (sharing its pixels) when it already is 8-bit RGB, otherwise
// to_rgb(image). Spares a whole-image copy.
cv::Mat as_rgb(const cv::Mat& image);

// (2126 R + 7152 G + 722 B) / 10000, truncated. Grey input is copied.
cv::Mat to_grey(const cv::Mat& image);

// One row of to_grey: `width` pixels of 8-bit RGB (channels 3) or RGBA (4) into `grey`.
void grey_row(const uint8_t* src, uint8_t* grey, int width, int channels);

// 0.299 R + 0.587 G + 0.114 B in 32-bit float, rounded half away from zero, capped at 255.
cv::Mat luma_bt601(const cv::Mat& rgb);

}  // namespace qjv
