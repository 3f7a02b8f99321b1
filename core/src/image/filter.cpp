#include "image/filter.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "image/arith.hpp"
#include "image/buffer.hpp"

namespace qjv {

cv::Mat gaussian_blur(const cv::Mat& grey, float sigma) {
  CV_Assert(grey.type() == CV_8UC1);
  if (!(sigma > 0.0f) || grey.empty()) return grey.clone();
  const int radius = static_cast<int>(std::ceil(2.0f * sigma));
  cv::Mat kernel(2 * radius + 1, 1, CV_32F);
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    const double w = std::exp(-(static_cast<double>(i) * i) / (2.0 * sigma * sigma));
    kernel.at<float>(i + radius) = static_cast<float>(w);
    sum += w;
  }
  kernel /= sum;
  // Band by band, each with `radius` real rows of margin on either side that are then dropped:
  // every kept pixel sees the same neighbours as in one whole blur, and the float copies stay
  // small enough to be reused instead of being faulted in afresh for every large image.
  constexpr int kBand = 128;
  const int band_rows = std::min(grey.rows, kBand + 2 * radius);
  std::vector<float> src_buf(static_cast<size_t>(band_rows) * grey.cols);
  std::vector<float> dst_buf(src_buf.size());
  cv::Mat out = new_image(grey.size(), CV_8UC1);
  for (int y0 = 0; y0 < grey.rows; y0 += kBand) {
    const int y1 = std::min(y0 + kBand, grey.rows);
    const int a = std::max(y0 - radius, 0);
    const int b = std::min(y1 + radius, grey.rows);
    // Fresh headers over the buffers: no parent rows for the filter to reach into.
    cv::Mat src(b - a, grey.cols, CV_32F, src_buf.data());
    cv::Mat blurred(b - a, grey.cols, CV_32F, dst_buf.data());
    grey.rowRange(a, b).convertTo(src, CV_32F);
    cv::sepFilter2D(src, blurred, CV_32F, kernel, kernel, cv::Point(-1, -1), 0.0,
                    cv::BORDER_REPLICATE);
    cv::parallel_for_(cv::Range(y0, y1), [&](const cv::Range& r) {
      for (int y = r.start; y < r.end; ++y) {
        const float* s = blurred.ptr<float>(y - a);
        uint8_t* d = out.ptr<uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x)
          d[x] = saturate_u8(s[x]);
      }
    });
  }
  return out;
}

cv::Mat canny(const cv::Mat& grey, double low, double high) {
  CV_Assert(grey.type() == CV_8UC1);
  cv::Mat edges;
  if (grey.empty()) return edges;
  // The gradients are made here, into buffers of our own: on one thread OpenCV's Canny takes
  // them for the whole image from the heap, and faulting those in costs more than the detector.
  // Its own gradients are these same replicated-border 3 x 3 Sobel ones.
  const cv::Mat blurred = gaussian_blur(grey, 1.4f);
  cv::Mat dx = new_image(blurred.size(), CV_16SC1);
  cv::Mat dy = new_image(blurred.size(), CV_16SC1);
  cv::spatialGradient(blurred, dx, dy, 3, cv::BORDER_REPLICATE);
  edges = new_image(blurred.size(), CV_8UC1);
  cv::Canny(dx, dy, edges, low, high, true);
  return edges;
}

int otsu_level(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1);
  if (grey.empty()) return 0;
  cv::Mat ignored;
  return static_cast<int>(
      cv::threshold(grey, ignored, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU));
}

int otsu_level(const std::array<uint32_t, 256>& histogram) {
  // OpenCV's arithmetic, step for step, so both forms give the same level.
  double total = 0.0;
  for (uint32_t h : histogram)
    total += h;
  if (total == 0.0) return 0;
  const double scale = 1.0 / total;
  double mu = 0.0;
  for (int i = 0; i < 256; ++i)
    mu += i * static_cast<double>(histogram[i]);
  mu *= scale;
  double mu1 = 0.0, q1 = 0.0, max_sigma = 0.0;
  int level = 0;
  for (int i = 0; i < 256; ++i) {
    const double p = histogram[i] * scale;
    mu1 *= q1;
    q1 += p;
    const double q2 = 1.0 - q1;
    if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1.0 - FLT_EPSILON) continue;
    mu1 = (mu1 + i * p) / q1;
    const double mu2 = (mu - q1 * mu1) / q2;
    const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
    if (sigma > max_sigma) {
      max_sigma = sigma;
      level = i;
    }
  }
  return level;
}

namespace {

cv::Mat morph(const cv::Mat& grey, int op, int width, int height) {
  CV_Assert(grey.type() == CV_8UC1 && width >= 1 && height >= 1);
  cv::Mat out;
  if (grey.empty()) return grey.clone();
  const cv::Mat mask = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(width, height));
  // The default border value of OpenCV's morphology is neutral for both maximum and minimum,
  // which is what skipping the outside offsets means.
  cv::morphologyEx(grey, out, op, mask, cv::Point(width / 2, height / 2), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
  return out;
}

}  // namespace

cv::Mat grey_close(const cv::Mat& grey, int width, int height) {
  return morph(grey, cv::MORPH_CLOSE, width, height);
}

cv::Mat grey_erode(const cv::Mat& grey, int width, int height) {
  return morph(grey, cv::MORPH_ERODE, width, height);
}

}  // namespace qjv
