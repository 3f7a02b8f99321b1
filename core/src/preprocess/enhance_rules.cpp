/*
 * Works out the numbers behind the enhancement steps from plain values: crop box, reduced size,
 * tone curve, gain, median and sharpening weight. The functions share no state, so they can be
 * called in any order and from any thread. An empty optional tells the caller to keep its image as
 * it is.
 */
#include "preprocess/enhance_rules.hpp"

#include <algorithm>
#include <cmath>

namespace qjv {

std::optional<PixelBox> content_crop_box(int min_x, int max_x, int min_y, int max_y, int width,
                                         int height) {
  // With no bright pixel the box arrives as min = width, max = -1 and stops here; so does a box
  // one pixel wide or high.
  if (min_x >= max_x || min_y >= max_y) return std::nullopt;
  const float fx = static_cast<float>(max_x - min_x + 1) / static_cast<float>(width);
  const float fy = static_cast<float>(max_y - min_y + 1) / static_cast<float>(height);
  if (fx > 0.9f && fy > 0.9f) return std::nullopt;
  const int x0 = std::max(min_x - 5, 0);
  const int x1 = std::min(max_x + 5, width - 1);
  const int y0 = std::max(min_y - 5, 0);
  const int y1 = std::min(max_y + 5, height - 1);
  return PixelBox{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

std::optional<PixelSize> limited_size(int width, int height, uint32_t max_side) {
  const int longer = std::max(width, height);
  // Compared in 64 bits, since a max_side above the int range would turn negative as an int.
  if (static_cast<int64_t>(max_side) >= longer) return std::nullopt;
  const float s = static_cast<float>(max_side) / static_cast<float>(longer);
  const int w = std::max(static_cast<int>(std::round(s * static_cast<float>(width))), 1);
  const int h = std::max(static_cast<int>(std::round(s * static_cast<float>(height))), 1);
  return PixelSize{w, h};
}

std::array<uint8_t, 256> highlight_curve(uint8_t knee, uint8_t ceiling) {
  std::array<uint8_t, 256> curve{};
  for (int v = 0; v < 256; ++v)
    curve[v] = static_cast<uint8_t>(v);
  if (knee >= ceiling) return curve;
  const float k = knee;
  const float span = static_cast<float>(ceiling - knee);
  for (int v = knee + 1; v < 256; ++v) {
    // Knee 200 and ceiling 240 send 255 to 240 and 228 to 220.
    const float out = (static_cast<float>(v) - k) / (255.0f - k) * span + k;
    curve[v] = static_cast<uint8_t>(std::round(out));
  }
  return curve;
}

double illumination_gain(uint8_t background, uint8_t median) {
  // This exit also keeps a zero background out of the division.
  if (background < 30 || background > 230) return 1.0;
  return std::clamp(static_cast<double>(median) / background, 0.75, 1.35);
}

uint8_t histogram_median(const std::array<uint32_t, 256>& hist) {
  uint64_t n = 0;
  for (uint32_t c : hist)
    n += c;
  const uint64_t half = n / 2;
  uint64_t seen = 0;
  for (int k = 0; k < 256; ++k) {
    seen += hist[k];
    if (seen > half) return static_cast<uint8_t>(k);
  }
  return 0;
}

float sharpen_weight(double variance) {
  // Variance 100 gives 0, 1050 gives 0.5, and 2000 or more gives 1.
  const float w = (static_cast<float>(variance) - 100.0f) / 1900.0f;
  return std::clamp(w, 0.0f, 1.0f);
}

}  // namespace qjv
