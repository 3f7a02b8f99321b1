/*
 * Moves images between encoded bytes or files and RGB matrices, reporting failure through the
 * returned result. The in-memory functions do the conversion: decode_image turns OpenCV's BGR into
 * RGB, and encode_jpeg turns it back before compressing. read_image_file and write_jpeg add the
 * file access around them.
 */
#include "image/codec.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image/buffer.hpp"
#include "image/colour.hpp"

namespace qjv {

Result<cv::Mat> decode_image(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return fail("empty image data");
  cv::Mat bgr;
  bgr.allocator = image_allocator();
  try {
    // A header over the caller's bytes, not a copy. The cast is needed because cv::Mat takes a
    // non-const pointer; imdecode just reads from it.
    const cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8UC1,
                      const_cast<uint8_t*>(bytes.data()));
    cv::imdecode(buf, cv::IMREAD_COLOR, &bgr);
  } catch (const cv::Exception& e) {
    return fail(std::string("image decode failed: ") + e.what());
  }
  // imdecode reports data it cannot decode with an empty matrix, not necessarily an exception.
  if (bgr.empty()) return fail("unsupported or damaged image data");
  cv::Mat rgb = new_image(bgr.size(), CV_8UC3);
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

Result<cv::Mat> read_image_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open image file");
  // The extra parentheses stop this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read image file");
  return decode_image(bytes);
}

Result<std::vector<uint8_t>> encode_jpeg(const cv::Mat& rgb, int quality) {
  if (rgb.empty()) return fail("empty image");
  // A fresh matrix: converting into one that shares the caller's pixels would swap them in place.
  cv::Mat src;
  if (rgb.channels() == 1) {
    // Shares the caller's pixels, which is fine as the encoder does not write to them.
    src = rgb;
  } else if (rgb.channels() == 3) {
    cv::cvtColor(rgb, src, cv::COLOR_RGB2BGR);
  } else {
    cv::cvtColor(to_rgb(rgb), src, cv::COLOR_RGB2BGR);
  }
  std::vector<uint8_t> out;
  const std::vector<int> params{cv::IMWRITE_JPEG_QUALITY, std::clamp(quality, 1, 100)};
  try {
    if (!cv::imencode(".jpg", src, out, params)) return fail("JPEG encoding failed");
  } catch (const cv::Exception& e) {
    return fail(std::string("JPEG encoding failed: ") + e.what());
  }
  return out;
}

Status<> write_jpeg(const std::filesystem::path& path, const cv::Mat& rgb, int quality) {
  // Encoding comes before the file is opened, so a failed encode does not truncate an existing
  // file.
  auto bytes = encode_jpeg(rgb, quality);
  if (!bytes) return fail(std::move(bytes).error());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot create " + path.filename().string());
  out.write(reinterpret_cast<const char*>(bytes->data()),
            static_cast<std::streamsize>(bytes->size()));
  // Closing flushes what is still buffered, so the check below also catches an error in the final
  // write.
  out.close();
  if (!out) return fail("cannot write " + path.filename().string());
  return ok();
}

}  // namespace qjv
