#include "preprocess/geometry/page_quad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <random>
#include <string>

#include "core/preprocess/synthetic_pages.hpp"

namespace qjv {
namespace {

constexpr int kDeskWidth = 2400, kDeskHeight = 1800;

// A wooden-looking desk: brown with soft stripes and grain, and a fall of shade across it.
cv::Mat desk(bool shaded) {
  cv::Mat d(kDeskHeight, kDeskWidth, CV_8UC3);
  std::mt19937 rng(7);
  std::normal_distribution<float> grain(0.0f, 12.0f);
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.cols; ++x) {
      const float stripe = 18.0f * std::sin((y + 0.3f * x) / 40.0f);
      const float shade = shaded ? -70.0f * x / d.cols : 0.0f;
      const float v = 120.0f + stripe + shade + grain(rng);
      d.at<cv::Vec3b>(y, x) =
          cv::Vec3b(cv::saturate_cast<uchar>(v * 1.3f), cv::saturate_cast<uchar>(v * 0.9f),
                    cv::saturate_cast<uchar>(v * 0.5f));
    }
  cv::GaussianBlur(d, d, cv::Size(0, 0), 2.0);
  return d;
}

// `page` laid on `surface` with its corners at `at` (top left, top right, bottom right, bottom
// left).
void lay(cv::Mat& surface, const cv::Mat& page, const PageQuad& at) {
  const cv::Point2f from[4] = {
      {0, 0}, {float(page.cols), 0}, {float(page.cols), float(page.rows)}, {0, float(page.rows)}};
  const cv::Point2f to[4] = {at[0], at[1], at[2], at[3]};
  cv::Mat warped, mask;
  const cv::Mat h = cv::getPerspectiveTransform(from, to);
  cv::warpPerspective(page, warped, h, surface.size());
  cv::warpPerspective(cv::Mat(page.size(), CV_8U, cv::Scalar(255)), mask, h, surface.size());
  warped.copyTo(surface, mask);
}

// A page a little askew and in perspective, about a tenth of the photograph.
const PageQuad kSmallPage = {cv::Point2f(1000, 640), cv::Point2f(1660, 720),
                             cv::Point2f(1630, 1190), cv::Point2f(960, 1120)};

TEST(FindPageQuad, FindsAPageOnADeskAndNothingThatIsNotOne) {
  struct Case {
    std::string what;
    bool shaded;
    cv::Size page;  // none drawn when empty
    PageQuad at;
    bool found;
  };
  const PageQuad square = {cv::Point2f(1000, 600), cv::Point2f(1500, 600), cv::Point2f(1500, 1100),
                           cv::Point2f(1000, 1100)};
  const PageQuad tiny = {cv::Point2f(1000, 600), cv::Point2f(1140, 600), cv::Point2f(1140, 700),
                         cv::Point2f(1000, 700)};
  const Case cases[] = {
      {"a small page askew", false, {700, 500}, kSmallPage, true},
      {"a small page under shade", true, {700, 500}, kSmallPage, true},
      {"the desk alone", false, {}, kSmallPage, false},
      {"a square, no page's shape", false, {500, 500}, square, false},
      {"a page too small to read", false, {140, 100}, tiny, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat photo = desk(c.shaded);
    if (!c.page.empty()) {
      cv::Mat page = test::text_page(c.page.width, c.page.height, 3);
      page -= cv::Scalar(20, 15, 10);  // paper, not pure white
      lay(photo, page, c.at);
    }
    const auto quad = find_page_quad(photo);
    ASSERT_EQ(quad.has_value(), c.found);
    if (!quad) continue;
    for (size_t i = 0; i < 4; ++i)
      EXPECT_LT(std::hypot((*quad)[i].x - c.at[i].x, (*quad)[i].y - c.at[i].y), 20.0) << i;
  }
}

TEST(CutOutPage, GivesThePageUprightWithAMargin) {
  // A page dark in its top left quarter only: cut out, that corner stays where it was.
  cv::Mat page(500, 700, CV_8UC3, cv::Scalar(235, 235, 230));
  page(cv::Rect(0, 0, 350, 250)).setTo(cv::Scalar(40, 40, 40));
  cv::Mat photo = desk(false);
  lay(photo, page, kSmallPage);

  const cv::Mat cut = cut_out_page(photo, kSmallPage);
  ASSERT_EQ(cut.type(), CV_8UC3);
  // Sides: the quad's mean side lengths (about 669 and 476), plus 4% of the shorter on each side.
  EXPECT_NEAR(cut.cols, 669 + 2 * 19, 2);
  EXPECT_NEAR(cut.rows, 476 + 2 * 19, 2);
  const cv::Rect inner(19, 19, cut.cols - 38, cut.rows - 38);
  const cv::Mat p = cut(inner);
  const auto mean_of = [&](int qx, int qy) {
    return cv::mean(p(
        cv::Rect(qx * p.cols / 2 + 10, qy * p.rows / 2 + 10, p.cols / 2 - 20, p.rows / 2 - 20)))[0];
  };
  EXPECT_LT(mean_of(0, 0), 60);
  EXPECT_GT(mean_of(1, 0), 200);
  EXPECT_GT(mean_of(0, 1), 200);
  EXPECT_GT(mean_of(1, 1), 200);
}

}  // namespace
}  // namespace qjv
