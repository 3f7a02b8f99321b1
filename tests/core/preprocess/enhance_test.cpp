#include "preprocess/enhance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "image/colour.hpp"
#include "image/filter.hpp"
#include "preprocess/enhance_rules.hpp"

namespace qjv {
namespace {

cv::Mat dark_with_bright(int w, int h, const cv::Rect& bright) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(20, 20, 20));
  img(bright).setTo(cv::Scalar(230, 230, 230));
  return img;
}

TEST(CropToContentTest, CropsADarkSurroundOnly) {
  // 95% x 95% bright: kept whole.
  const cv::Mat wide = dark_with_bright(400, 400, {10, 10, 380, 380});
  EXPECT_EQ(crop_to_content(wide).size(), wide.size());
  // 95% x 80%: cropped to the bright part plus about 5 pixels (the blur spreads it a little).
  const cv::Mat low = dark_with_bright(400, 400, {10, 40, 380, 320});
  const cv::Mat cut = crop_to_content(low);
  EXPECT_NEAR(cut.cols, 390, 6);
  EXPECT_NEAR(cut.rows, 330, 6);
  // Uniform: nothing above the Otsu level.
  const cv::Mat flat(300, 200, CV_8UC3, cv::Scalar(128, 128, 128));
  EXPECT_EQ(crop_to_content(flat).size(), flat.size());
}

TEST(CropToContentTest, TallImagesAreBlurredAsOneWhole) {
  // Taller than one band of the blur: a bright block straddling band seams is found exactly.
  cv::Mat img(1300, 300, CV_8UC3, cv::Scalar(15, 15, 15));
  img(cv::Rect(40, 250, 200, 790)).setTo(cv::Scalar(240, 240, 240));
  const cv::Mat cut = crop_to_content(img);
  // The blurred block spans rows about 245 .. 1044 (sigma 3 spreads it by a few pixels), plus 5.
  EXPECT_NEAR(cut.rows, 790 + 10, 8);
  EXPECT_NEAR(cut.cols, 200 + 10, 8);
}

TEST(CropToContentTest, CropsToTheBoxOfTheWholeBlurAboveItsOtsuLevel) {
  // The crop from the plain computation: blur the whole grey image, threshold at its Otsu level,
  // take the bounding box of what lies above.
  const auto direct = [](const cv::Mat& img) -> cv::Rect {
    const cv::Mat blurred = gaussian_blur(to_grey(img), 3.0f);
    cv::Mat nz;
    cv::findNonZero(blurred > otsu_level(blurred), nz);
    if (nz.empty()) return {0, 0, img.cols, img.rows};
    const cv::Rect r = cv::boundingRect(nz);
    const auto box =
        content_crop_box(r.x, r.x + r.width - 1, r.y, r.y + r.height - 1, img.cols, img.rows);
    return box ? cv::Rect(box->x, box->y, box->width, box->height)
               : cv::Rect(0, 0, img.cols, img.rows);
  };
  cv::theRNG().state = 9;
  cv::Mat noisy(620, 340, CV_8UC3);
  cv::randn(noisy, cv::Scalar::all(60), cv::Scalar::all(25));
  noisy(cv::Rect(70, 130, 180, 300)) += cv::Scalar::all(120);
  // Two blobs in different bands and columns: the box spans both.
  cv::Mat blobs(500, 400, CV_8UC3, cv::Scalar(30, 30, 30));
  blobs(cv::Rect(300, 20, 40, 30)).setTo(cv::Scalar(220, 220, 220));
  blobs(cv::Rect(50, 400, 60, 50)).setTo(cv::Scalar(180, 200, 160));
  // Graded brightness: the level decides how far the box reaches.
  cv::Mat ramp(300, 300, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int y = 0; y < 300; ++y)
    ramp.row(y).colRange(40, 200).setTo(cv::Scalar::all(y * 255 / 300));
  const cv::Mat single_bright_column = dark_with_bright(200, 300, {120, 0, 1, 300});
  for (const cv::Mat& img : {noisy, blobs, ramp, single_bright_column}) {
    const cv::Rect want = direct(img);
    const cv::Mat got = crop_to_content(img);
    ASSERT_EQ(got.size(), want.size()) << img.size();
    EXPECT_EQ(cv::norm(got, img(want), cv::NORM_INF), 0);
  }
}

TEST(LimitMaxSideTest, ScalesOnlyOversizedImages) {
  const cv::Mat big(3000, 4000, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(limit_max_side(big, 2044).size(), cv::Size(2044, 1533));
  const cv::Mat fits(1000, 2044, CV_8UC3);
  EXPECT_EQ(limit_max_side(fits, 2044).data, fits.data);
}

TEST(CorrectIlluminationTest, EvensOutAGradient) {
  // Brightness falling from 200 on the left to 100 on the right.
  cv::Mat img(400, 400, CV_8UC3);
  for (int x = 0; x < 400; ++x)
    img.col(x).setTo(cv::Scalar::all(200 - x / 4));
  const cv::Mat out = correct_illumination(img);
  const int left = out.at<cv::Vec3b>(200, 20)[0];
  const int right = out.at<cv::Vec3b>(200, 380)[0];
  EXPECT_LT(std::abs(left - right), 100 / 3);
  // A dark background (below 30) keeps its colour.
  const cv::Mat dark(200, 200, CV_8UC3, cv::Scalar(20, 25, 10));
  EXPECT_EQ(cv::norm(correct_illumination(dark), dark, cv::NORM_INF), 0);
}

TEST(EqualizeLumaTest, TooSmallForTheGridOnlyRoundTripsColours) {
  cv::Mat narrow(100, 7, CV_8UC3);
  cv::randu(narrow, 0, 256);
  const cv::Mat out = equalize_luma(narrow, 2.0, 8);
  // Grey pixels survive exactly: no chroma to round.
  EXPECT_LE(cv::norm(out, narrow, cv::NORM_INF), 2);
  const cv::Mat grey(100, 7, CV_8UC3, cv::Scalar(90, 90, 90));
  EXPECT_EQ(cv::norm(equalize_luma(grey, 2.0, 8), grey, cv::NORM_INF), 0);
}

TEST(EqualizeLumaTest, RaisesContrastOfAFlatPage) {
  cv::Mat img(160, 160, CV_8UC3);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x)
      img.at<cv::Vec3b>(y, x) = cv::Vec3b::all(110 + (x * 7 + y) % 30);
  double lo0, hi0, lo1, hi1;
  cv::minMaxLoc(luma_bt601(img), &lo0, &hi0);
  cv::minMaxLoc(luma_bt601(equalize_luma(img, 2.0, 8)), &lo1, &hi1);
  EXPECT_GT(hi1 - lo1, hi0 - lo0);
}

TEST(SharpenLumaTest, FlatAreasStayExactlyTextureGetsSharper) {
  // Gentle ramp: local variance at most 100, untouched.
  cv::Mat ramp(50, 50, CV_8UC3);
  for (int x = 0; x < 50; ++x)
    ramp.col(x).setTo(cv::Scalar(60 + x, 80 + x, 40 + x));
  EXPECT_EQ(cv::norm(sharpen_luma(ramp, 1.5f, 1.0f), ramp, cv::NORM_INF), 0);
  // A hard edge: the dark side darkens, the bright side brightens.
  cv::Mat edge(30, 30, CV_8UC3, cv::Scalar::all(60));
  edge(cv::Rect(15, 0, 15, 30)).setTo(cv::Scalar::all(180));
  const cv::Mat out = sharpen_luma(edge, 1.5f, 1.0f);
  EXPECT_LT(out.at<cv::Vec3b>(15, 14)[0], 60);
  EXPECT_GT(out.at<cv::Vec3b>(15, 15)[0], 180);
  // Black pixels take the new luma on all channels.
  cv::Mat black(30, 30, CV_8UC3, cv::Scalar::all(0));
  black(cv::Rect(15, 0, 15, 30)).setTo(cv::Scalar::all(200));
  EXPECT_EQ(sharpen_luma(black, 1.5f, 1.0f).at<cv::Vec3b>(15, 14), cv::Vec3b(0, 0, 0));
}

// sharpen_luma written out plainly: the 5 x 5 window scanned for every pixel.
cv::Mat reference_sharpen(const cv::Mat& rgb, float amount, float sigma) {
  const cv::Mat y = luma_bt601(rgb);
  const cv::Mat bl = gaussian_blur(y, sigma);
  cv::Mat out(rgb.size(), CV_8UC3);
  const auto u8 = [](float v) {
    return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
  };
  for (int r = 0; r < rgb.rows; ++r) {
    for (int c = 0; c < rgb.cols; ++c) {
      int64_t sum = 0, sq = 0, n = 0;
      for (int rr = std::max(r - 2, 0); rr <= std::min(r + 2, rgb.rows - 1); ++rr) {
        for (int cc = std::max(c - 2, 0); cc <= std::min(c + 2, rgb.cols - 1); ++cc) {
          const int v = y.at<uint8_t>(rr, cc);
          sum += v;
          sq += v * v;
          ++n;
        }
      }
      const double mean = static_cast<double>(sum) / static_cast<double>(n);
      const double var = static_cast<double>(sq) / static_cast<double>(n) - mean * mean;
      const float yv = y.at<uint8_t>(r, c);
      const float sharp =
          u8((yv - static_cast<float>(bl.at<uint8_t>(r, c))) * (amount * sharpen_weight(var)) + yv);
      for (int k = 0; k < 3; ++k) {
        out.at<cv::Vec3b>(r, c)[k] =
            yv > 0 ? u8(static_cast<float>(rgb.at<cv::Vec3b>(r, c)[k]) * sharp / yv)
                   : static_cast<uint8_t>(sharp);
      }
    }
  }
  return out;
}

TEST(SharpenLumaTest, EqualsThePlainWindowScan) {
  // Flat, gently textured and noisy areas, so weights span 0 to 1, with black pixels; sizes down
  // to windows clipped on every side.
  cv::Mat page(41, 67, CV_8UC3, cv::Scalar(120, 130, 110));
  cv::Mat noise(41, 30, CV_8UC3);
  cv::theRNG().state = 11;
  cv::randu(noise, 0, 256);
  noise.copyTo(page(cv::Rect(37, 0, 30, 41)));
  cv::randn(page(cv::Rect(0, 20, 37, 21)), cv::Scalar::all(120), cv::Scalar::all(12));
  page(cv::Rect(5, 5, 6, 3)).setTo(cv::Scalar::all(0));
  for (const cv::Rect r : {cv::Rect(0, 0, 67, 41), cv::Rect(30, 10, 3, 2), cv::Rect(40, 3, 1, 9),
                           cv::Rect(2, 18, 17, 4)}) {
    const cv::Mat img = page(r).clone();
    const cv::Mat want = reference_sharpen(img, 1.5f, 1.0f);
    EXPECT_EQ(cv::norm(sharpen_luma(img, 1.5f, 1.0f), want, cv::NORM_INF), 0) << r;
  }
}

TEST(CompressHighlightsTest, MapsAboveTheKnee) {
  cv::Mat img(1, 4, CV_8UC3);
  img.at<cv::Vec3b>(0, 0) = {221, 254, 255};
  img.at<cv::Vec3b>(0, 1) = {0, 100, 220};
  const cv::Mat out = compress_highlight_tones(img, 220, 240);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(221, 239, 240));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 100, 220));
  EXPECT_EQ(cv::norm(compress_highlight_tones(img, 240, 220), img, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace qjv
