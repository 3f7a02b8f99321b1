#include "preprocess/geometry/split_spread.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/preprocess/synthetic_pages.hpp"

namespace qjv {
namespace {

// A 2000 x 1000 open passport: a shadowed gutter in the middle, the visa page on the left with
// text at its top, the data page on the right with dense lines at its foot.
cv::Mat spread(bool data_on_right, cv::Scalar paper = cv::Scalar(235, 235, 235)) {
  cv::Mat img(1000, 2000, CV_8UC3, paper);
  for (int x = 940; x < 1060; ++x) {
    const double shade = 1.0 - 0.5 * (1.0 - std::abs(x - 1000) / 60.0);
    img.col(x) = paper * shade;
  }
  const cv::Rect top_left(100, 80, 800, 250);
  const cv::Rect foot_right(1100, 720, 800, 240);
  const cv::Rect sparse = data_on_right ? top_left : cv::Rect(1100, 80, 800, 250);
  const cv::Rect dense = data_on_right ? foot_right : cv::Rect(100, 720, 800, 240);
  test::draw_text_lines(img, sparse, 60, 1.0, 1);
  test::draw_text_lines(img, dense, 40, 1.2, 2);
  return img;
}

TEST(SplitSpreadTest, KeepsTheDataPage) {
  const cv::Mat right = split_spread(spread(true));
  EXPECT_EQ(right.rows, 1000);
  EXPECT_GT(right.cols, 900);
  EXPECT_LT(right.cols, 1150);
  const cv::Mat left = split_spread(spread(false));
  EXPECT_EQ(left.rows, 1000);
  EXPECT_GT(left.cols, 900);
  EXPECT_LT(left.cols, 1150);
  // The kept page's busy foot is on the kept side.
  EXPECT_EQ(right.at<cv::Vec3b>(0, right.cols - 1), cv::Vec3b(235, 235, 235));
}

TEST(SplitSpreadTest, LeavesNarrowDarkOrBalancedSpreads) {
  // Ratio 1.8: not examined.
  const cv::Mat narrow = spread(true)(cv::Rect(100, 0, 1800, 1000)).clone();
  EXPECT_EQ(split_spread(narrow).size(), narrow.size());
  // Dark paper (outer columns at 100 or below): never split.
  const cv::Mat dark = spread(true, cv::Scalar(90, 90, 90));
  EXPECT_EQ(split_spread(dark).size(), dark.size());
  // Both feet equally busy.
  cv::Mat both = spread(true);
  test::draw_text_lines(both, {100, 720, 800, 240}, 40, 1.2, 2);
  EXPECT_EQ(split_spread(both).size(), both.size());
}

}  // namespace
}  // namespace qjv
