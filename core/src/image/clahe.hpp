#pragma once
// Contrast-limited adaptive histogram equalisation of an 8-bit grey image. OpenCV's CLAHE rounds,
// clips and interpolates differently, hence this one.
#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace qjv {

using Histogram = std::array<uint32_t, 256>;

// Bins above ceil(clip x count / 256) are cut to it; the excess is spread evenly, the remainder
// one count each on bins 0, 1, ...
Histogram clip_histogram(const Histogram& hist, double clip);

// The tile mapping: (cdf(v) - first non-zero cdf) / max(count - that, 1) x 255, rounded half away
// from zero and clamped.
std::array<uint8_t, 256> equalization_map(const Histogram& hist);

// tiles x tiles tiles (the last row and column of tiles reach to the edge), each mapped by its
// clipped histogram, the mappings blended bilinearly between tile centres. An image narrower or
// shorter than `tiles` pixels comes back unchanged. tiles >= 1.
cv::Mat clahe(const cv::Mat& grey, double clip, int tiles);

}  // namespace qjv
