#include "image/colour.hpp"

#include <array>
#include <cstdint>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "image/arith.hpp"

namespace qjv {

namespace {

cv::Mat to_8bit(const cv::Mat& image) {
  if (image.depth() == CV_8U) return image;
  cv::Mat out;
  if (image.depth() == CV_16U) {
    image.convertTo(out, CV_8U, 1.0 / 257.0);
  } else {
    image.convertTo(out, CV_8U);
  }
  return out;
}

template <typename Fn>
cv::Mat map_pixels(const cv::Mat& src, Fn fn) {
  cv::Mat out(src.size(), CV_8UC1);
  const int ch = src.channels();
  cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const uint8_t* s = src.ptr<uint8_t>(y);
      uint8_t* d = out.ptr<uint8_t>(y);
      for (int x = 0; x < src.cols; ++x, s += ch)
        d[x] = fn(s[0], s[1], s[2]);
    }
  });
  return out;
}

}  // namespace

cv::Mat to_rgb(const cv::Mat& image) {
  const cv::Mat src = to_8bit(image);
  cv::Mat out;
  switch (src.channels()) {
    case 1:
      cv::cvtColor(src, out, cv::COLOR_GRAY2RGB);
      break;
    case 4:
      cv::cvtColor(src, out, cv::COLOR_RGBA2RGB);
      break;
    default:
      out = src.clone();
  }
  return out;
}

cv::Mat as_rgb(const cv::Mat& image) {
  return image.type() == CV_8UC3 ? image : to_rgb(image);
}

cv::Mat to_grey(const cv::Mat& image) {
  const cv::Mat src = to_8bit(image);
  if (src.channels() == 1) return src.clone();
  return map_pixels(src, [](uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((2126 * r + 7152 * g + 722 * b) / 10000);
  });
}

cv::Mat luma_bt601(const cv::Mat& rgb) {
  const cv::Mat src = to_8bit(rgb);
  if (src.channels() == 1) return src.clone();
  return map_pixels(src, [](uint8_t r, uint8_t g, uint8_t b) {
    return saturate_u8(0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
                       0.114f * static_cast<float>(b));
  });
}

}  // namespace qjv
