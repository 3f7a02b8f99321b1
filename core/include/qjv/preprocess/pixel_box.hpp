#pragma once
// Rectangles and sizes of the preprocessing arithmetic. Signed, so that an estimate may fall off
// the image before it is clamped.

namespace qjv {

struct PixelBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelBox&) const = default;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

}  // namespace qjv
