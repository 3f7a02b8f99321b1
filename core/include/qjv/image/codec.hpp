#pragma once
// Decoding and JPEG encoding. Decoded images are always 8-bit RGB.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qjv/common/result.hpp"

namespace qjv {

// Any format the codecs know; grey and alpha images come back as 8-bit RGB. EXIF orientation is
// applied, so the pixels stand as an image viewer shows them.
Result<cv::Mat> decode_image(std::span<const uint8_t> bytes);
Result<cv::Mat> read_image_file(const std::filesystem::path& path);

// `rgb`: 8-bit RGB or grey. Quality is clamped to 1..100.
Result<std::vector<uint8_t>> encode_jpeg(const cv::Mat& rgb, int quality);
Status<> write_jpeg(const std::filesystem::path& path, const cv::Mat& rgb, int quality);

}  // namespace qjv
