/*
 * Converts images of varying depth and channel count to 8-bit RGB or grey. Conversions start with
 * to_8bit and then branch on the channel count. to_rgb leaves the work to OpenCV, while to_grey
 * and luma_bt601 run their own row functions in parallel through map_rows. The two greys differ in
 * both weights and rounding, so they are not interchangeable.
 */
#include "image/colour.hpp"

#include <array>
#include <cstdint>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "image/arith.hpp"
#include "image/buffer.hpp"

namespace qjv {

namespace {

cv::Mat to_8bit(const cv::Mat& image) {
  // Returns a header on the caller's pixels, so the public functions must copy before handing out
  // a result of their own.
  if (image.depth() == CV_8U) return image;
  cv::Mat out;
  if (image.depth() == CV_16U) {
    // 65535 / 257 = 255, so the full 16-bit range maps onto the full 8-bit one. Other depths are
    // saturated without scaling: 300.0 becomes 255.
    image.convertTo(out, CV_8U, 1.0 / 257.0);
  } else {
    image.convertTo(out, CV_8U);
  }
  return out;
}

// One row of RGB (3 channels) or RGBA (4) to grey; a fixed channel count lets the loops
// vectorise, with the same arithmetic in every clone.
__attribute__((target_clones("avx2", "default"))) void grey_row_impl(const uint8_t* __restrict s,
                                                                     uint8_t* __restrict d, int n,
                                                                     int ch) {
  const auto one = [](uint32_t r, uint32_t g, uint32_t b) {
    // The weights add up to 10000, so a pixel with r = g = b keeps its value. The division
    // truncates: pure green gives 1823760 / 10000 = 182. The largest sum, 2550000, fits easily in
    // 32 bits.
    return static_cast<uint8_t>((2126 * r + 7152 * g + 722 * b) / 10000);
  };
  if (ch == 3) {
    for (int x = 0; x < n; ++x)
      d[x] = one(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
  } else {
    for (int x = 0; x < n; ++x)
      d[x] = one(s[ch * x], s[ch * x + 1], s[ch * x + 2]);
  }
}

__attribute__((target_clones("avx2", "default"))) void luma_row(const uint8_t* __restrict s,
                                                                uint8_t* __restrict d, int n,
                                                                int ch) {
  const auto one = [](uint8_t r, uint8_t g, uint8_t b) {
    // Rounds where grey_row_impl truncates: pure green gives 149.685, hence 150.
    return saturate_u8(0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
                       0.114f * static_cast<float>(b));
  };
  if (ch == 3) {
    for (int x = 0; x < n; ++x)
      d[x] = one(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
  } else {
    for (int x = 0; x < n; ++x)
      d[x] = one(s[ch * x], s[ch * x + 1], s[ch * x + 2]);
  }
}

// The row functions read three bytes per pixel, so callers handle single-channel images before
// coming here. Rows do not depend on each other and can be split freely among threads.
cv::Mat map_rows(const cv::Mat& src, void (*row)(const uint8_t*, uint8_t*, int, int)) {
  cv::Mat out = new_image(src.size(), CV_8UC1);
  cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y)
      row(src.ptr<uint8_t>(y), out.ptr<uint8_t>(y), src.cols, src.channels());
  });
  return out;
}

}  // namespace

// Gives callers that walk the rows themselves the same arithmetic as to_grey. The two buffers must
// not overlap, as the implementation declares them __restrict.
void grey_row(const uint8_t* src, uint8_t* grey, int width, int channels) {
  grey_row_impl(src, grey, width, channels);
}

cv::Mat to_rgb(const cv::Mat& image) {
  const cv::Mat src = to_8bit(image);
  cv::Mat out;
  out.allocator = image_allocator();
  switch (src.channels()) {
    case 1:
      cv::cvtColor(src, out, cv::COLOR_GRAY2RGB);
      break;
    case 4:
      cv::cvtColor(src, out, cv::COLOR_RGBA2RGB);
      break;
    default:
      // A plain assignment could leave the result sharing the caller's pixels.
      out = copy_image(src);
  }
  return out;
}

// An image that is already CV_8UC3 comes back sharing its pixels, so writing to the result would
// change the input. Use to_rgb where a separate buffer is needed.
cv::Mat as_rgb(const cv::Mat& image) {
  return image.type() == CV_8UC3 ? image : to_rgb(image);
}

cv::Mat to_grey(const cv::Mat& image) {
  const cv::Mat src = to_8bit(image);
  if (src.channels() == 1) return copy_image(src);
  return map_rows(src, grey_row_impl);
}

cv::Mat luma_bt601(const cv::Mat& rgb) {
  const cv::Mat src = to_8bit(rgb);
  if (src.channels() == 1) return copy_image(src);
  return map_rows(src, luma_row);
}

}  // namespace qjv
