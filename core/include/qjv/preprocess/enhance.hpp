#pragma once
// Enhancement steps between the page geometry and the final crops. Each returns the next image
// and leaves it unchanged (the same pixels) when it does not apply. All but crop_to_content and
// limit_max_side return 8-bit RGB of the same size.
#include <cstdint>

#include <opencv2/core.hpp>

namespace qjv {

// Crops away a dark surround: the box of the pixels brighter than Otsu's level after a blur,
// with a 5-pixel margin, unless it already covers over 90% both ways.
cv::Mat crop_to_content(const cv::Mat& image);

// Scales the longer side down to `max_side` (Lanczos 3-lobe); smaller images pass unchanged.
cv::Mat limit_max_side(const cv::Mat& image, uint32_t max_side);

cv::Mat smooth_bilateral(const cv::Mat& image, uint8_t radius, float sigma_space,
                         float sigma_colour);

// Evens out uneven lighting by a gain from the blurred luma towards its median.
cv::Mat correct_illumination(const cv::Mat& image);

// Contrast-limited adaptive equalisation of the luma, the chroma kept.
cv::Mat equalize_luma(const cv::Mat& image, double clip_limit, uint64_t tiles);

// Unsharp mask of the luma, weighted by the local variance so flat areas stay untouched.
cv::Mat sharpen_luma(const cv::Mat& image, float amount, float sigma);

// Channel values above `knee` are mapped onto knee .. ceiling; nothing changes unless
// knee < ceiling.
cv::Mat compress_highlight_tones(const cv::Mat& image, uint8_t knee, uint8_t ceiling);

}  // namespace qjv
