#pragma once
// The machine-readable zone of a passport page found by morphology, without reading it: a long,
// thin, dense block of character strokes near one edge, horizontal or vertical.
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "qjv/preprocess/types.hpp"

namespace qjv {

struct MrzBand {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float score = 0.0f;        // 0 to 1: longer and closer to an edge scores higher
  std::optional<Side> side;  // the half holding the band's centre; none: no band (box and score
                             // mean nothing)
};

// The thinnest band accepted, as a share of the work image's extent across the band.
inline constexpr float kMrzMinThicknessInput = 0.06f;
inline constexpr float kMrzMinThicknessPassportBottom = 0.035f;

// `image`: any decoded image. Never fails; images under 200 pixels a side have no band.
MrzBand detect_mrz_band(const cv::Mat& image, float min_thickness);

// One search on the blurred grey work image, for horizontal or vertical bands; the result is in
// `grey`'s coordinates.
MrzBand mrz_band_pass(const cv::Mat& grey, bool vertical, float min_thickness);

// All (dx, dy) offsets of a width x height rectangle anchored at (width / 2, height / 2); both
// sides from 1 to 127.
std::vector<cv::Point> rect_structuring_element(int width, int height);

// Peaks of a stroke profile: strong local maxima (above 119, higher than the two before, not lower
// than the two after).
int count_profile_peaks(const std::vector<int>& profile);

}  // namespace qjv
