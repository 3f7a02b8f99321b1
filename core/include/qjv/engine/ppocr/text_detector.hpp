#pragma once
// The text detector: a text-probability map from det.onnx turned into line boxes in the image's
// own pixels (upright, with the rotated box of each line), in reading order.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qjv/common/result.hpp"
#include "qjv/engine/engine.hpp"

namespace qjv {

// Corners of a line's rotated box in image coordinates (pixel centres at whole numbers): the
// two leftmost corners first and last, top before bottom, so a line lying within 45 degrees of
// level runs from corner 0 to corner 1.
using TextQuad = std::array<cv::Point2f, 4>;

// Left, top, right, bottom, inclusive, in pixels of the input image.
struct TextBox {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The detector's rotated box around the same line, which a tilted line is cut out along.
  // Boxes built or changed elsewhere leave it empty and are cut out upright.
  std::optional<TextQuad> quad;

  TextBox() = default;
  TextBox(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
          std::optional<TextQuad> rotated = std::nullopt)
      : x0(left), y0(top), x1(right), y1(bottom), quad(rotated) {}
  bool operator==(const TextBox&) const = default;
};

// The model input size for a W x H image: scaled down to a longest side of at most 960, each side
// then at least 32 and rounded down to a multiple of 32.
cv::Size detection_model_size(int width, int height);

// The [1, 3, h, w] input planes (blue, green, red, each normalised by its mean and deviation) of
// an 8-bit RGB image resized to `model`.
std::vector<float> detection_input(const cv::Mat& rgb, cv::Size model);

// Boxes of the connected text regions of an h x w probability map (row by row), scaled back to
// an image of width x height, in no particular order.
std::vector<TextBox> boxes_from_probability_map(std::span<const float> map, int map_width,
                                                int map_height, int width, int height);

// The corners of a rectangle in the order of TextQuad.
TextQuad order_quad_corners(const std::array<cv::Point2f, 4>& corners);

// The rotated box of a component of the probability map (`pixels`: points whose hull is the
// component's, in map pixels), grown as the upright box is, in the coordinates of an image
// `sx` and `sy` times the map's size, kept inside the image's width x height.
TextQuad rotated_box(const std::vector<cv::Point>& pixels, float sx, float sy, int width,
                     int height);

// Stable sort by (y0 / 10, x0): boxes whose tops share a band of 10 pixels read left to right.
void sort_boxes_reading_order(std::vector<TextBox>& boxes);

// The whole detection step over the engine's detection session.
Result<std::vector<TextBox>> detect_text(const cv::Mat& rgb, GuardedSession& detection);

// Model contract names, shared by both text models.
inline constexpr const char* kModelInput = "x";
inline constexpr const char* kModelOutput = "fetch_name_0";

}  // namespace qjv
