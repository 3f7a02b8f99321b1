#pragma once
// The red title bar of a Taiwan compatriot permit: a red band along one edge, and along no other.
#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

#include "qjv/preprocess/doc_features/mrz_band.hpp"

namespace qjv {

// Red rows inside the top and bottom edge strips, red columns inside the left and right ones,
// in the order Top, Bottom, Left, Right.
struct RedHits {
  std::array<uint32_t, 4> hits{};
  uint32_t strip_rows = 0;     // sr
  uint32_t strip_columns = 0;  // sc
};

// Fraction of the winning strip's rows (or columns) that are red, or 0 when no bar is accepted
// or the image is under 200 pixels a side.
float measure_red_bar(const cv::Mat& image);

// The decision on measured hits: the side with the most hits wins (the later side on a tie);
// its fraction counts when it is at least 0.3 and 1.8 times the runner-up's.
float red_score_from_hits(const RedHits& h);

bool is_red_pixel(uint8_t r, uint8_t g, uint8_t b);

// Share of red pixels in `box` (clipped to the image; 0 when nothing is left).
float red_share(const cv::Mat& image, const cv::Rect& box);

// Whether a band found by its strokes lies on a red field: a title bar's white lettering (two
// lines of dense print along an edge) looks like an MRZ to the band search, but an MRZ is dark
// print on light paper, never on red.
bool band_on_red_field(const cv::Mat& image, const MrzBand& band);

}  // namespace qjv
