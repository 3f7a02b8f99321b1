#pragma once
// The per-value arithmetic of the enhancement steps: tone curves, gains and the decisions on crop
// and size, apart from the pixels.
#include <array>
#include <cstdint>
#include <optional>

#include "preprocess/pixel_box.hpp"

namespace qjv {

// The crop of `crop_to_content` from the bounding box (inclusive) of the bright pixels of a
// W x H image; none when there is no box or it already covers over 90% both ways.
std::optional<PixelBox> content_crop_box(int min_x, int max_x, int min_y, int max_y, int width,
                                         int height);

// The size `limit_max_side` scales to; none when the image already fits.
std::optional<PixelSize> limited_size(int width, int height, uint32_t max_side);

// Channel curve of `compress_highlight_tones`; the identity unless knee < ceiling.
std::array<uint8_t, 256> highlight_curve(uint8_t knee, uint8_t ceiling);

// Gain of `correct_illumination` for a pixel whose background is `background`.
double illumination_gain(uint8_t background, uint8_t median);

// Smallest k with more than floor(n / 2) of the n counted values at or below it: the middle
// element (index n / 2) of the values sorted; 0 when nothing was counted.
uint8_t histogram_median(const std::array<uint32_t, 256>& hist);

// How strongly `sharpen_luma` sharpens a pixel whose 5 x 5 luma variance is `variance`.
float sharpen_weight(double variance);

}  // namespace qjv
