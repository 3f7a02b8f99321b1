/*
 * Checks skew correction on drawn pages, from the row-sum variance that scores an angle, through
 * rotation onto an enlarged canvas, to the whole search-and-turn step. The last tests build their
 * skew with the same rotation that deskewing uses, so its sign convention is pinned separately.
 */
#include "preprocess/geometry/deskew.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/preprocess/synthetic_pages.hpp"

namespace qjv {
namespace {

TEST(ProjectionVarianceTest, SharpestAlongTheLines) {
  cv::Mat edges(100, 200, CV_8UC1, cv::Scalar(0));
  for (int y = 10; y < 100; y += 20)
    edges.row(y).setTo(255);
  // At 0 degrees each line fills one bin; at 3 degrees it drifts about 10 rows over 200 columns,
  // which flattens the profile.
  EXPECT_GT(projection_variance(edges, 0.0f), projection_variance(edges, 3.0f));
  EXPECT_EQ(projection_variance(cv::Mat(0, 10, CV_8UC1), 0.0f), 0.0);
  // No edges: every bin 0.
  EXPECT_EQ(projection_variance(cv::Mat(50, 50, CV_8UC1, cv::Scalar(0)), 2.0f), 0.0);
}

TEST(RotateOntoCanvasTest, CanvasHoldsThePageWithWhiteCorners) {
  const cv::Mat page(600, 1000, CV_8UC3, cv::Scalar(40, 80, 120));
  const cv::Mat turned = rotate_onto_canvas(page, 5.0f);
  // Width 1000 cos 5 + 600 sin 5 = 1048.5 and height 600 cos 5 + 1000 sin 5 = 684.9, both rounded
  // up.
  EXPECT_EQ(turned.size(), cv::Size(1049, 685));
  EXPECT_EQ(turned.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(turned.at<cv::Vec3b>(684, 1048), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(turned.at<cv::Vec3b>(342, 524), cv::Vec3b(40, 80, 120));
}

TEST(RotateOntoCanvasTest, PositiveAngleTurnsCounterClockwise) {
  // A dot right of the centre moves up (smaller row) under a counter-clockwise turn.
  cv::Mat page(201, 201, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(180, 98, 5, 5)).setTo(cv::Scalar(0, 0, 0));
  const cv::Mat turned = rotate_onto_canvas(page, 20.0f);
  cv::Mat grey;
  cv::extractChannel(turned, grey, 0);
  cv::Point at;
  cv::minMaxLoc(grey, nullptr, nullptr, &at);
  // The dot starts 82 pixels right of the centre, so 20 degrees puts it about 28 up and 77 right.
  EXPECT_LT(at.y, turned.rows / 2 - 20);
  EXPECT_GT(at.x, turned.cols / 2 + 60);
}

TEST(DeskewPageTest, LevelsAPageSkewedByFiveDegrees) {
  const cv::Mat page = test::text_page(1200, 900, 3);
  for (float skew : {5.0f, -5.0f}) {
    // Turning by -skew makes the lines fall by `skew`; deskew must find and undo it.
    const cv::Mat skewed = rotate_onto_canvas(page, -skew);
    const SkewSearch s = estimate_skew(skewed, 0.5f, 8.0f);
    EXPECT_NEAR(s.angle, skew, 0.3f);
    const cv::Mat level = deskew_page(skewed, 0.5f, 8.0f);
    // A second turn enlarges the canvas again, so growth shows that the page really was rotated.
    EXPECT_GT(level.cols, skewed.cols);
    EXPECT_LT(std::fabs(estimate_skew(level, 0.5f, 8.0f).angle), 0.3f);
  }
}

TEST(DeskewPageTest, LevelPageIsReturnedUntouched) {
  const cv::Mat page = test::text_page(800, 600, 5);
  const cv::Mat out = deskew_page(page, 0.5f, 8.0f);
  // Equal data pointers prove that no resampled copy was made.
  EXPECT_EQ(out.data, page.data);
}

}  // namespace
}  // namespace qjv
