#pragma once
// Scalar arithmetic of the engine's image code: 32-bit float fractions truncated toward zero,
// and rounding half away from zero wherever a value is rounded.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

namespace qjv {

inline double round_half_away(double v) {
  return std::round(v);
}
inline float round_half_away(float v) {
  return std::round(v);
}

// floor(f * n) with the product taken in 32-bit float and truncated toward zero.
inline int64_t trunc_mul(float f, int64_t n) {
  return static_cast<int64_t>(f * static_cast<float>(n));
}

// Rounds half away from zero and clamps to 0..255; NaN becomes 0.
inline uint8_t saturate_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}
inline uint8_t saturate_u8(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

// The size of a reduced analysis copy: s = min(limit / longer side, 1) in 32-bit float, each
// side s x side rounded half away from zero and raised to at least `floor`.
inline cv::Size reduced_size(int width, int height, float limit, int floor) {
  const float s = std::min(limit / static_cast<float>(std::max({width, height, 1})), 1.0f);
  const auto side = [&](int v) {
    return std::max(static_cast<int>(round_half_away(s * static_cast<float>(v))), floor);
  };
  return {side(width), side(height)};
}

}  // namespace qjv
