#include "preprocess/geometry/orient.hpp"

#include <gtest/gtest.h>

#include "core/preprocess/document_renders.hpp"
#include "image/image.hpp"

namespace qjv {
namespace {

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(RotateBySideTest, BringsTheSideToTheBottom) {
  cv::Mat img(20, 30, CV_8UC3, cv::Scalar(0, 0, 0));
  img.row(0).setTo(cv::Scalar(255, 0, 0));  // red top row
  const auto top = rotate_by_side(img, Side::Top);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->at<cv::Vec3b>(19, 5), cv::Vec3b(255, 0, 0));
  cv::Mat left(20, 30, CV_8UC3, cv::Scalar(0, 0, 0));
  left.col(0).setTo(cv::Scalar(0, 255, 0));
  const auto l = rotate_by_side(left, Side::Left);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size(), cv::Size(20, 30));
  EXPECT_EQ(l->at<cv::Vec3b>(29, 7), cv::Vec3b(0, 255, 0));
  cv::Mat right(20, 30, CV_8UC3, cv::Scalar(0, 0, 0));
  right.col(29).setTo(cv::Scalar(0, 0, 255));
  const auto r = rotate_by_side(right, Side::Right);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at<cv::Vec3b>(29, 7), cv::Vec3b(0, 0, 255));
  EXPECT_FALSE(rotate_by_side(img, Side::Bottom));
  // Grey comes out RGB.
  const auto g = rotate_by_side(cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)), Side::Top);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type(), CV_8UC3);
}

// Edge map whose outer strip on `side` is striped densely and whose inside is empty.
cv::Mat edges_dense_at(int w, int h, std::initializer_list<Side> sides) {
  cv::Mat e(h, w, CV_8UC1, cv::Scalar(0));
  for (Side s : sides) {
    for (int i = 0; i < 100; i += 2) {
      const int t = i * 18 / 100;  // within the outer 18%
      if (s == Side::Top) e.row(t * h / 100).setTo(255);
      if (s == Side::Bottom) e.row(h - 1 - t * h / 100).setTo(255);
      if (s == Side::Left) e.col(t * w / 100).setTo(255);
      if (s == Side::Right) e.col(w - 1 - t * w / 100).setTo(255);
    }
  }
  return e;
}

TEST(EdgeStripTest, DenseOnlyWhereTheBorderIsBusy) {
  const cv::Mat top = edges_dense_at(400, 300, {Side::Top});
  EXPECT_TRUE(edge_strip_dense(top, Side::Top));
  EXPECT_FALSE(edge_strip_dense(top, Side::Bottom));
  EXPECT_FALSE(edge_strip_dense(top, Side::Left));
  const cv::Mat right = edges_dense_at(400, 300, {Side::Right});
  EXPECT_TRUE(edge_strip_dense(right, Side::Right));
  // Too small an edge map has no dense side.
  EXPECT_FALSE(edge_strip_dense(edges_dense_at(49, 400, {Side::Top}), Side::Top));
  EXPECT_FALSE(edge_strip_dense(edges_dense_at(400, 79, {Side::Left}), Side::Left));
  // A busy inside strip takes the density away.
  cv::Mat busy = edges_dense_at(400, 300, {Side::Top});
  for (int y = 54; y < 90; y += 2)
    busy.row(y).setTo(255);
  EXPECT_FALSE(edge_strip_dense(busy, Side::Top));
}

TEST(OrientPageTest, MrzBandWinsOverTheFace) {
  const cv::Mat page = test::render_passport_page(8.0);
  // Turned a quarter clockwise, the MRZ lies along the left edge.
  const cv::Mat turned = turn_quarter_cw(page);
  FaceOrientation face;
  face.side = Side::Bottom;  // contradicting evidence is ignored
  face.weak = false;
  const cv::Mat upright = orient_page(turned, face);
  EXPECT_TRUE(same_pixels(upright, page));
}

TEST(OrientPageTest, AClearUprightFaceIsNotTurnedByABand) {
  const cv::Mat page = test::render_text_page(600, 400);
  MrzBand band;
  band.score = 0.5f;
  struct Case {
    Side band_side;
    std::optional<Side> face_side;
    bool weak;
    const char* want;  // "none", "half", "cw", "ccw"
  };
  const Case cases[] = {
      {Side::Top, Side::Top, false, "none"},  // a title band over an upright portrait
      {Side::Left, Side::Top, false, "none"},
      {Side::Top, Side::Top, true, "half"},      // a weak face does not outweigh the band
      {Side::Top, std::nullopt, false, "half"},  // no face: the band decides
      {Side::Top, Side::Bottom, false, "half"},  // both say upside down
      {Side::Left, Side::Bottom, false, "ccw"},  // a face that turns the page: the band decides
      {Side::Bottom, Side::Top, false, "none"},
  };
  for (const Case& c : cases) {
    band.side = c.band_side;
    FaceOrientation face;
    face.side = c.face_side;
    face.weak = c.weak;
    const cv::Mat out = orient_page(page, face, band);
    const std::string want = c.want;
    if (want == "none") {
      EXPECT_EQ(out.data, page.data) << static_cast<int>(c.band_side);
    } else {
      const cv::Mat turned = want == "half" ? turn_half(page)
                             : want == "cw" ? turn_quarter_cw(page)
                                            : turn_quarter_ccw(page);
      EXPECT_TRUE(same_pixels(out, turned)) << static_cast<int>(c.band_side) << " " << want;
    }
  }
}

TEST(OrientPageTest, FaceTurnsWhenThereIsNoBand) {
  const cv::Mat page = test::render_text_page(600, 400);
  FaceOrientation face;
  face.weak = false;
  face.side = Side::Left;
  EXPECT_TRUE(same_pixels(orient_page(page, face), turn_quarter_cw(page)));
  face.side = Side::Right;
  EXPECT_TRUE(same_pixels(orient_page(page, face), turn_quarter_ccw(page)));
  face.side = Side::Bottom;
  EXPECT_TRUE(same_pixels(orient_page(page, face), turn_half(page)));
  face.side = Side::Top;
  EXPECT_EQ(orient_page(page, face).data, page.data);
}

TEST(OrientPageTest, OneDenseStripTurnsTwoDoNot) {
  // A 400 x 400 white page with fine texture only along its top border.
  cv::Mat top(400, 400, CV_8UC3, cv::Scalar(255, 255, 255));
  for (int y = 4; y < 64; y += 10)
    top.rowRange(y, y + 4).setTo(cv::Scalar(0, 0, 0));
  EXPECT_TRUE(same_pixels(orient_page(top, FaceOrientation{}), turn_half(top)));
  // At the bottom: already where it belongs.
  const cv::Mat bottom = turn_half(top);
  EXPECT_EQ(orient_page(bottom, FaceOrientation{}).data, bottom.data);
  // On two sides: no decision.
  cv::Mat both = top.clone();
  for (int x = 4; x < 64; x += 10)
    both.colRange(x, x + 4).setTo(cv::Scalar(0, 0, 0));
  EXPECT_EQ(orient_page(both, FaceOrientation{}).data, both.data);
  // Under 100 pixels: never turned.
  const cv::Mat tiny(99, 300, CV_8UC3, cv::Scalar(1, 1, 1));
  FaceOrientation face;
  face.side = Side::Left;
  EXPECT_EQ(orient_page(tiny, face).data, tiny.data);
}

}  // namespace
}  // namespace qjv
