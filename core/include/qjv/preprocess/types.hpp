#pragma once
// Shared records of the preprocessing pipeline.
#include <cstdint>
#include <optional>
#include <string_view>

#include <opencv2/core.hpp>

#include "qjv/preprocess/document_class.hpp"

namespace qjv {

std::string_view document_class_name(DocumentClass c);

// One side of an image. Where a result may have no side it is held as std::optional<Side>.
enum class Side : uint8_t { Top = 0, Bottom = 1, Left = 2, Right = 3 };

std::string_view side_name(Side s);

// Option record of preprocess_document. The defaults are the values a recognition run uses.
struct PreprocessConfig {
  double clahe_clip_limit = 2.0;
  uint64_t clahe_tiles = 8;
  uint32_t max_side = 2044;
  uint32_t size_quantum = 28;
  float sharpen_amount = 1.5f;
  float sharpen_sigma = 1.0f;
  float bilateral_sigma_a = 3.0f;
  float bilateral_sigma_b = 7.0f;
  uint8_t bilateral_radius = 2;
  float deskew_scale = 0.5f;
  float deskew_max_angle = 8.0f;
  bool auto_orient = true;
  bool deskew = true;
  bool split_two_pages = true;
  bool split_half_page = true;
  bool crop_card = true;
  bool trim_to_face = true;
  bool crop_content = true;
  bool bilateral = true;
  bool correct_shading = true;
  bool compress_highlights = true;
  uint8_t highlight_knee = 220;
  uint8_t highlight_ceiling = 240;
  uint8_t jpeg_quality = 88;  // read by the caller that encodes the result, not by the pipeline
};

struct PreparedImage {
  cv::Mat image;  // 8-bit RGB
  uint32_t input_width = 0;
  uint32_t input_height = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t input_patches = 0;  // 28 x 28 patches of the input, rounded down
  uint32_t patches = 0;
  float class_score = 0.0f;
  DocumentClass document_class = DocumentClass::Unknown;
};

}  // namespace qjv
