#include "image/bilateral.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qjv {
namespace {

// The filter written out plainly, pixel by pixel.
cv::Mat reference_bilateral(const cv::Mat& rgb, int r, float ss, float sc) {
  cv::Mat out(rgb.size(), CV_8UC3);
  for (int y = 0; y < rgb.rows; ++y) {
    for (int x = 0; x < rgb.cols; ++x) {
      const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
      float sum[3] = {0, 0, 0}, wsum = 0;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          const cv::Vec3b q = rgb.at<cv::Vec3b>(std::clamp(y + dy, 0, rgb.rows - 1),
                                                std::clamp(x + dx, 0, rgb.cols - 1));
          float d2 = 0;
          for (int c = 0; c < 3; ++c)
            d2 += float(p[c] - q[c]) * float(p[c] - q[c]);
          const float w =
              std::exp(-float(dx * dx + dy * dy) / (2 * ss * ss)) * std::exp(-d2 / (2 * sc * sc));
          wsum += w;
          for (int c = 0; c < 3; ++c)
            sum[c] += w * q[c];
        }
      }
      for (int c = 0; c < 3; ++c)
        out.at<cv::Vec3b>(y, x)[c] = static_cast<uint8_t>(std::min(sum[c] / wsum, 255.0f));
    }
  }
  return out;
}

TEST(BilateralTest, MatchesThePlainFormula) {
  cv::Mat noisy(23, 37, CV_8UC3);
  cv::theRNG().state = 7;
  cv::randn(noisy, cv::Scalar::all(128), cv::Scalar::all(6));
  // A sharp edge through the middle as well.
  noisy(cv::Rect(18, 0, 19, 23)) += cv::Scalar::all(90);
  const cv::Mat got = bilateral_filter(noisy, 2, 3.0f, 7.0f);
  const cv::Mat want = reference_bilateral(noisy, 2, 3.0f, 7.0f);
  // Truncation may tip by one level where the summation order differs.
  cv::Mat diff;
  cv::absdiff(got, want, diff);
  EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1);
  EXPECT_LE(cv::countNonZero(diff.reshape(1)), static_cast<int>(diff.total()) / 50);
}

TEST(BilateralTest, KeepsUniformAreasAndEdges) {
  cv::Mat img(20, 20, CV_8UC3, cv::Scalar(30, 60, 90));
  img(cv::Rect(10, 0, 10, 20)).setTo(cv::Scalar(220, 200, 180));
  const cv::Mat out = bilateral_filter(img, 2, 3.0f, 7.0f);
  // Colours 200 apart weigh nothing against each other: the edge stays sharp. The weighted mean
  // of equal values is truncated, so it may come out one level low.
  EXPECT_LE(cv::norm(out, img, cv::NORM_INF), 1);
  EXPECT_LE(cv::norm(reference_bilateral(img, 2, 3.0f, 7.0f), img, cv::NORM_INF), 1);
}

TEST(BilateralTest, RadiusZeroIsACopy) {
  cv::Mat img(5, 4, CV_8UC3);
  cv::randu(img, 0, 256);
  EXPECT_EQ(cv::norm(bilateral_filter(img, 0, 3.0f, 7.0f), img, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace qjv
