#include "image/warp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace qjv {
namespace {

TEST(WarpTest, IdentityTranslationAndFill) {
  cv::Mat img(40, 60, CV_8UC3);
  cv::randu(img, 0, 256);
  const cv::Scalar white(255, 255, 255);
  const cv::Mat same = warp_affine_bilinear(img, cv::Matx23d(1, 0, 0, 0, 1, 0), img.size(), white);
  EXPECT_EQ(cv::norm(same, img, cv::NORM_INF), 0);
  // Output (x, y) samples input (x - 5, y - 3): everything shifts right and down, white behind.
  const cv::Mat moved =
      warp_affine_bilinear(img, cv::Matx23d(1, 0, -5, 0, 1, -3), cv::Size(70, 50), white);
  ASSERT_EQ(moved.size(), cv::Size(70, 50));
  EXPECT_EQ(moved.at<cv::Vec3b>(3 + 20, 5 + 30), img.at<cv::Vec3b>(20, 30));
  EXPECT_EQ(moved.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(moved.at<cv::Vec3b>(49, 69), cv::Vec3b(255, 255, 255));
}

TEST(WarpTest, RowBandsAgreeWithOneWarp) {
  // A tall output is cut into bands on the pool; the seams must not show.
  cv::Mat img(300, 200, CV_8UC3);
  cv::randu(img, 0, 256);
  const double a = 0.1;
  const cv::Matx23d m(std::cos(a), -std::sin(a), 20, std::sin(a), std::cos(a), -10);
  const cv::Mat got = warp_affine_bilinear(img, m, cv::Size(260, 340), cv::Scalar::all(255));
  cv::Mat want;
  cv::warpAffine(img, want, m, cv::Size(260, 340), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar::all(255));
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace qjv
