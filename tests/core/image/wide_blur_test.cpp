/*
 * Compares gaussian_blur_wide with the full gaussian_blur: for large sigmas it may differ
 * slightly, for a sigma of 10 it must match exactly, and a uniform image must come back unchanged.
 */
#include "image/wide_blur.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "image/filter.hpp"

namespace qjv {
namespace {

TEST(WideBlurTest, AgreesWithTheFullBlurWithinOneLevel) {
  // Uneven lighting with text-like detail on top: the background blur must not care.
  cv::Mat grey(300, 420, CV_8UC1);
  for (int y = 0; y < grey.rows; ++y)
    for (int x = 0; x < grey.cols; ++x)
      grey.at<uint8_t>(y, x) =
          static_cast<uint8_t>(80 + x / 4 + y / 5 + ((x / 3 + y) % 7 == 0) * 90);
  for (float sigma : {16.8f, 30.0f, 45.5f}) {
    const cv::Mat want = gaussian_blur(grey, sigma);
    const cv::Mat got = gaussian_blur_wide(grey, sigma);
    ASSERT_EQ(got.size(), want.size());
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1) << sigma;
    // Differences of one level are allowed in fewer than a twentieth of the pixels: 300 x 420 =
    // 126,000, so under 6300.
    EXPECT_LT(cv::countNonZero(diff), static_cast<int>(diff.total() / 20)) << sigma;
  }
}

TEST(WideBlurTest, NarrowKernelsAreTheFullBlurAndUniformStaysUniform) {
  cv::Mat grey(64, 80, CV_8UC1);
  cv::randu(grey, 0, 256);
  // Exact equality is required here because a narrow kernel leaves no room for the approximation
  // tolerated above.
  EXPECT_EQ(cv::norm(gaussian_blur_wide(grey, 10.0f), gaussian_blur(grey, 10.0f), cv::NORM_INF), 0);
  const cv::Mat flat(200, 333, CV_8UC1, cv::Scalar(173));
  EXPECT_EQ(cv::norm(gaussian_blur_wide(flat, 40.0f), flat, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace qjv
