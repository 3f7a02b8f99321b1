#pragma once
// Whether a file is an image the decoder will take, read from its header alone: the format from
// its signature, the size from its header, and a pixel limit, so a file that claims a huge size
// is refused before anything allocates its pixels. The reasons are for the operator (zh-TW).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qjv/common/result.hpp"

namespace qjv {

// Admits every phone camera (the largest sensors give about 200 megapixels); a decoded image of
// this size already takes 600 MB, and the preprocessing copies of it several times that.
inline constexpr std::uint64_t kMaxImagePixels = 200'000'000;

enum class ImageFormat { Jpeg, Png, Webp, Tiff, Bmp };

struct ImageInfo {
  ImageFormat format = ImageFormat::Jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class ImageRefusal {
  Unreadable,   // the file cannot be read
  Empty,        // 0 bytes
  NotAnImage,   // no known image signature (text, PDF, HEIC...)
  Unsupported,  // a known format in a variant the decoder does not read
  Damaged,      // the header is cut short or contradicts itself
  TooLarge,     // more pixels than the limit
};

struct ImageCheckError {
  ImageRefusal kind = ImageRefusal::NotAnImage;
  std::string reason;  // one zh-TW sentence, without the file's name
};

using ImageCheck = Result<ImageInfo, ImageCheckError>;

// `bytes`: the whole file.
ImageCheck check_image_bytes(std::string_view bytes, std::uint64_t max_pixels = kMaxImagePixels);

// Reads the head of the file (the whole file only when its header lies further in).
ImageCheck check_image_file(const std::filesystem::path& path,
                            std::uint64_t max_pixels = kMaxImagePixels);

std::string_view image_format_name(ImageFormat format);

}  // namespace qjv
