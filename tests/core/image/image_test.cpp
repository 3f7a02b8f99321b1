/*
 * Fixes the numeric results of the image primitives: rounding and size arithmetic, decoding and
 * encoding, colour conversion, resampling, filters, large buffers, turns and cropping. Small
 * inputs are compared with values worked out by hand, larger ones with OpenCV's own functions or
 * with a slower reference built in the test. Many comparisons take the largest difference over all
 * pixels and demand 0, so a change of rounding, of weight normalisation or of the order of steps
 * shows up as a failure. Several tests also overwrite or compare the source afterwards to prove
 * that a result does not share its pixels.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image/image.hpp"

namespace qjv {
namespace {

// Builds a one-row 8-bit image, so that a resampling result can be compared with a list of
// expected values.
cv::Mat row_of(std::initializer_list<uint8_t> values) {
  cv::Mat m(1, static_cast<int>(values.size()), CV_8UC1);
  int i = 0;
  for (uint8_t v : values)
    m.at<uint8_t>(0, i++) = v;
  return m;
}

TEST(ImageArith, RoundsHalfAwayFromZeroAndTruncatesProducts) {
  EXPECT_EQ(round_half_away(0.5), 1.0);
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-0.5), -1.0);
  EXPECT_EQ(round_half_away(2.4999f), 2.0f);
  EXPECT_EQ(saturate_u8(127.5f), 128);
  EXPECT_EQ(saturate_u8(-3.0f), 0);
  EXPECT_EQ(saturate_u8(300.0), 255);
  // The product is cut, not rounded: 0.1f x 29 is about 2.9 and gives 2 in the next line. 0.18f is
  // stored slightly above 0.18, so 0.18f x 400 does not fall below 72.
  EXPECT_EQ(trunc_mul(0.18f, 400), 72);
  EXPECT_EQ(trunc_mul(0.1f, 29), 2);
}

TEST(ImageArith, ReducedSizeKeepsSmallImagesAndRaisesThinSides) {
  EXPECT_EQ(reduced_size(400, 120, 500.0f, 64), cv::Size(400, 120));
  // The scale 500 / 5000 = 0.1 would make the height 10, which is raised to the minimum of 64 at
  // the cost of the aspect ratio.
  EXPECT_EQ(reduced_size(5000, 100, 500.0f, 64), cv::Size(500, 64));
  EXPECT_EQ(reduced_size(4000, 3000, 800.0f, 64), cv::Size(800, 600));
  // 3000 x 400 / 4001 is about 299.93 and must come out as 300, so the shorter side is rounded,
  // not cut.
  EXPECT_EQ(reduced_size(3000, 4001, 400.0f, 64), cv::Size(300, 400));
}

TEST(ImageCodec, DecodeTurnsBgrIntoRgbOnce) {
  cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(255, 0, 0));  // pure blue in OpenCV's order
  std::vector<uint8_t> png;
  ASSERT_TRUE(cv::imencode(".png", bgr, png));
  auto rgb = decode_image(png);
  ASSERT_TRUE(rgb.ok()) << rgb.error();
  ASSERT_EQ(rgb->type(), CV_8UC3);
  // Pure blue is (0, 0, 255) in RGB order. A missing swap, or a second one, would give (255, 0,
  // 0).
  EXPECT_EQ(rgb->at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 255));
}

TEST(ImageCodec, GreyAndAlphaImagesDecodeToRgb) {
  std::vector<uint8_t> png;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(3, 3, CV_8UC1, cv::Scalar(77)), png));
  auto grey = decode_image(png);
  ASSERT_TRUE(grey.ok());
  EXPECT_EQ(grey->type(), CV_8UC3);
  EXPECT_EQ(grey->at<cv::Vec3b>(0, 0), cv::Vec3b(77, 77, 77));

  ASSERT_TRUE(cv::imencode(".png", cv::Mat(3, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40)), png));
  auto rgba = decode_image(png);
  ASSERT_TRUE(rgba.ok());
  // The alpha value of 40 is dropped without blending: the colour stays 30, 20, 10 and does not
  // fade towards a background.
  EXPECT_EQ(rgba->at<cv::Vec3b>(2, 2), cv::Vec3b(30, 20, 10));
}

TEST(ImageCodec, RejectsEmptyAndDamagedData) {
  EXPECT_FALSE(decode_image({}).ok());
  // The bytes begin with FF D8 FF like a real JPEG, so a check of the signature alone would let
  // them through; the refusal has to come from the failed decoding.
  const std::vector<uint8_t> junk{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4, 5};
  EXPECT_FALSE(decode_image(junk).ok());
  EXPECT_FALSE(read_image_file("/nonexistent/x.jpg").ok());
}

TEST(ImageCodec, JpegRoundTripKeepsColoursAndQualityMatters) {
  cv::Mat rgb(64, 64, CV_8UC3);
  cv::randu(rgb, 0, 256);
  // The flat left half survives compression closely enough to compare colours, and the sampled
  // pixel in column 10 is well away from the edge at 32. The noise left in the right half makes
  // the file size depend strongly on the quality.
  cv::rectangle(rgb, cv::Rect(0, 0, 32, 64), cv::Scalar(200, 30, 40), cv::FILLED);
  auto hi = encode_jpeg(rgb, 95);
  auto lo = encode_jpeg(rgb, 20);
  ASSERT_TRUE(hi.ok() && lo.ok());
  EXPECT_GT(hi->size(), lo->size());
  auto back = decode_image(*hi);
  ASSERT_TRUE(back.ok());
  const cv::Vec3b px = back->at<cv::Vec3b>(32, 10);
  EXPECT_NEAR(px[0], 200, 12);
  EXPECT_NEAR(px[1], 30, 12);
  EXPECT_NEAR(px[2], 40, 12);
  EXPECT_TRUE(encode_jpeg(rgb, 0).ok());  // clamped, not refused
  EXPECT_FALSE(encode_jpeg(cv::Mat(), 88).ok());
}

TEST(ImageCodec, EncodingLeavesTheCallersPixelsAlone) {
  cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(200, 30, 40));
  const cv::Mat before = rgb.clone();
  ASSERT_TRUE(encode_jpeg(rgb, 88).ok());
  // OpenCV's encoder expects BGR, so the channels have to be swapped on the way. With red 200 and
  // blue 40, a swap done in the caller's buffer would show here as a difference of 160.
  EXPECT_EQ(cv::norm(rgb, before, cv::NORM_INF), 0);
}

TEST(ImageColour, TheTwoGreyConversionsDiffer) {
  struct Case {
    cv::Vec3b rgb;
    int grey;
    int luma;
  };
  // For white and for (1, 1, 1) the exact weighted sum is a whole number. Since to_grey truncates,
  // a floating-point sum just below it would give 254 or 0 in place of 255 or 1.
  const Case cases[] = {
      {{255, 0, 0}, 54, 76},    // 54.21 truncated; 76.245 rounded
      {{0, 255, 0}, 182, 150},  // 182.376; 149.685
      {{0, 0, 255}, 18, 29},    // 18.411; 29.07
      {{255, 255, 255}, 255, 255}, {{1, 1, 1}, 1, 1},
  };
  for (const auto& c : cases) {
    const cv::Mat m(1, 1, CV_8UC3, cv::Scalar(c.rgb[0], c.rgb[1], c.rgb[2]));
    EXPECT_EQ(to_grey(m).at<uint8_t>(0, 0), c.grey) << c.rgb;
    EXPECT_EQ(luma_bt601(m).at<uint8_t>(0, 0), c.luma) << c.rgb;
  }
}

TEST(ImageColour, ToRgbHandlesGreyRgbaAndSixteenBit) {
  EXPECT_EQ(to_rgb(cv::Mat(1, 1, CV_8UC1, cv::Scalar(9))).at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
  EXPECT_EQ(to_rgb(cv::Mat(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4))).at<cv::Vec3b>(0, 0),
            cv::Vec3b(1, 2, 3));
  // Sixteen-bit values are scaled to eight bits, not saturated: 65535 / 257 = 255 and 257 / 257 =
  // 1. Saturation would turn the 257 into 255.
  EXPECT_EQ(to_rgb(cv::Mat(1, 1, CV_16UC3, cv::Scalar(65535, 0, 257))).at<cv::Vec3b>(0, 0),
            cv::Vec3b(255, 0, 1));
}

TEST(ImageResample, TriangleAlignsPixelCentres) {
  // Upscaling 2 -> 4: output centres fall at source positions -0.25, 0.25, 0.75, 1.25.
  const cv::Mat up = resize_triangle(row_of({0, 255}), 4, 1);
  // At source position 0.25 the weights are 0.75 and 0.25, giving 63.75, rounded to 64; at 0.75
  // the result is 191.25, rounded to 191. The outer two positions have a single source pixel in
  // reach, and normalising its weight returns 0 and 255 unchanged.
  EXPECT_EQ(cv::norm(up, row_of({0, 64, 191, 255}), cv::NORM_INF), 0) << up;
  // Shrinking widens the kernel: every source pixel contributes.
  const cv::Mat down = resize_triangle(row_of({0, 0, 0, 255, 0, 0, 0, 0}), 2, 1);
  // Shrinking by 4 stretches the triangle to a reach of 4 pixels. The output centres fall at 1.5
  // and 5.5, so the bright pixel at 3 weighs 1 - 1.5 / 4 = 0.625 in the first and 1 - 2.5 / 4 =
  // 0.375 in the second, before normalising.
  EXPECT_GT(down.at<uint8_t>(0, 0), 0);
  EXPECT_GT(down.at<uint8_t>(0, 0), down.at<uint8_t>(0, 1));
}

TEST(ImageResample, UniformImagesStayUniformAtEveryScale) {
  const cv::Mat flat(37, 53, CV_8UC3, cv::Scalar(10, 128, 250));
  // Near the borders part of the kernel falls outside the image. The weights must be normalised
  // over what is left, or a flat image would change its level there.
  for (const cv::Size s : {cv::Size(5, 4), cv::Size(53, 9), cv::Size(200, 150), cv::Size(1, 1)}) {
    for (const cv::Mat& out :
         {resize_triangle(flat, s.width, s.height), resize_lanczos3(flat, s.width, s.height)}) {
      ASSERT_EQ(out.size(), s);
      ASSERT_EQ(out.type(), CV_8UC3);
      EXPECT_EQ(cv::norm(out, cv::Mat(s, CV_8UC3, cv::Scalar(10, 128, 250)), cv::NORM_INF), 0) << s;
    }
  }
}

TEST(ImageResample, LanczosRingsAtStepsAndIsClamped) {
  cv::Mat step(1, 40, CV_8UC1, cv::Scalar(50));
  step.colRange(20, 40).setTo(220);
  const cv::Mat l = resize_lanczos3(step, 27, 1);
  const cv::Mat t = resize_triangle(step, 27, 1);
  double lmin, lmax, tmin, tmax;
  cv::minMaxLoc(l, &lmin, &lmax);
  cv::minMaxLoc(t, &tmin, &tmax);
  EXPECT_LT(lmin, 50);  // negative lobes undershoot
  EXPECT_GT(lmax, 220);
  EXPECT_EQ(tmin, 50);  // the triangle never leaves the input range
  EXPECT_EQ(tmax, 220);
  // This step already spans the whole 8-bit range, so the overshoot has nowhere to go and must be
  // clamped to 0 and 255.
  cv::Mat hard(1, 40, CV_8UC1, cv::Scalar(0));
  hard.colRange(20, 40).setTo(255);
  cv::minMaxLoc(resize_lanczos3(hard, 27, 1), &lmin, &lmax);
  EXPECT_EQ(lmin, 0);
  EXPECT_EQ(lmax, 255);
}

TEST(ImageResample, SameSizeIsACopy) {
  cv::Mat m(5, 7, CV_8UC1);
  cv::randu(m, 0, 256);
  const cv::Mat c = resize_triangle(m, 7, 5);
  EXPECT_EQ(cv::norm(m, c, cv::NORM_INF), 0);
  // Even when there is nothing to resample the result owns its pixels, so a caller can write to it
  // without changing the input.
  EXPECT_NE(c.data, m.data);
  EXPECT_EQ(cv::norm(m, resize_lanczos3(m, 7, 5), cv::NORM_INF), 0);
}

TEST(ImageResample, GreyFirstReductionEqualsReducingTheGreyCopy) {
  cv::Mat rgb(203, 157, CV_8UC3);
  cv::theRNG().state = 11;
  cv::randu(rgb, 0, 256);
  cv::Mat rgba;
  cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
  // Shrinking both ways (wide vertical windows), by odd factors, along one axis only, growing.
  for (const cv::Size s : {cv::Size(78, 101), cv::Size(41, 55), cv::Size(157, 60),
                           cv::Size(60, 203), cv::Size(300, 250), cv::Size(157, 203)}) {
    // The third image is a view: its rows hold 140 x 3 = 420 bytes but start 157 x 3 = 471 bytes
    // apart, which catches code that assumes rows follow each other without a gap.
    for (const cv::Mat& image : {rgb, rgba, cv::Mat(rgb(cv::Rect(3, 5, 140, 190)))}) {
      // Grey conversion truncates each pixel before the resampling. Reducing the colours first and
      // converting afterwards would round differently, so the combined function has to convert
      // first to match exactly.
      const cv::Mat want = resize_triangle(to_grey(image), s.width, s.height);
      const cv::Mat got = resize_triangle_grey(image, s.width, s.height);
      ASSERT_EQ(got.type(), CV_8UC1);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << s << " from " << image.size();
    }
  }
}

TEST(ImageResample, FitKeepsAspectScalingUpOrDown) {
  EXPECT_EQ(fit_dimensions(4000, 3000, 400, 400), cv::Size(400, 300));
  EXPECT_EQ(fit_dimensions(100, 300, 400, 400), cv::Size(133, 400));
  // The smaller of the scales 500 / 5000 = 0.1 and 64 / 100 = 0.64 is used. Unlike in
  // reduced_size, the short side stays at 10.
  EXPECT_EQ(fit_dimensions(5000, 100, 500, 64), cv::Size(500, 10));
  // The scale of 0.04 would leave a height of 0.04, which is held at 1 so that the image does not
  // become empty.
  EXPECT_EQ(fit_dimensions(10000, 1, 400, 400), cv::Size(400, 1));
  EXPECT_EQ(resize_fit_triangle(cv::Mat(300, 400, CV_8UC1, cv::Scalar(1)), 400, 400).size(),
            cv::Size(400, 300));
  EXPECT_EQ(resize_fit_triangle(cv::Mat(30, 40, CV_8UC1, cv::Scalar(1)), 40, 30).size(),
            cv::Size(40, 30));
}

// Returns the distance between the leftmost and rightmost non-zero pixels, both included; on a
// blurred impulse that is the number of kernel taps that survived rounding.
int spread(const cv::Mat& m) {
  cv::Mat nz;
  cv::findNonZero(m, nz);
  return cv::boundingRect(nz).width;
}

TEST(ImageFilter, GaussianRadiusIsCeilTwoSigma) {
  struct Case {
    float sigma;
    int radius;
  };
  for (const Case c : {Case{0.8f, 2}, Case{1.0f, 2}, Case{1.5f, 3}, Case{2.0f, 4}, Case{3.0f, 6}}) {
    cv::Mat impulse(1, 41, CV_8UC1, cv::Scalar(0));
    impulse.at<uint8_t>(0, 20) = 255;
    cv::Mat tall;
    // Repeating the row makes a vertical line, which the vertical pass leaves as it is, so row 20
    // shows the horizontal kernel alone. For sigma 3 the radius is 6, the width 13, and the
    // outermost tap still leaves about 5 of the 255.
    cv::repeat(impulse, 41, 1, tall);
    const cv::Mat b = gaussian_blur(tall, c.sigma);
    // Extreme taps are small; a 255 impulse keeps them above rounding.
    EXPECT_EQ(spread(b.row(20)), 2 * c.radius + 1) << c.sigma;
  }
}

TEST(ImageFilter, GaussianKeepsUniformEdgesAndMean) {
  const cv::Mat flat(20, 30, CV_8UC1, cv::Scalar(200));
  EXPECT_EQ(cv::norm(gaussian_blur(flat, 2.5f), flat, cv::NORM_INF), 0);
  cv::Mat noise(64, 64, CV_8UC1);
  cv::randu(noise, 0, 256);
  EXPECT_NEAR(cv::mean(gaussian_blur(noise, 1.5f))[0], cv::mean(noise)[0], 1.0);
  EXPECT_EQ(cv::norm(gaussian_blur(noise, 0.0f), noise, cv::NORM_INF), 0);
}

TEST(ImageFilter, CannyOutlinesABoxOnly) {
  cv::Mat m(100, 100, CV_8UC1, cv::Scalar(0));
  cv::rectangle(m, cv::Rect(30, 30, 40, 40), cv::Scalar(255), cv::FILLED);
  const cv::Mat e = canny(m, 50, 150);
  ASSERT_EQ(e.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(e(cv::Rect(40, 40, 20, 20))), 0);
  EXPECT_EQ(cv::countNonZero(e(cv::Rect(0, 0, 20, 100))), 0);
  // The box covers columns 30 to 69, so row 50 crosses its left and right sides and must meet at
  // least two edge pixels; column 50 does the same for top and bottom.
  EXPECT_GT(cv::countNonZero(e.row(50)), 1);
  EXPECT_GT(cv::countNonZero(e.col(50)), 1);
  double mx;
  cv::minMaxLoc(e, nullptr, &mx);
  EXPECT_EQ(mx, 255);
  // A faint step below the low threshold gives nothing.
  cv::Mat faint(50, 50, CV_8UC1, cv::Scalar(100));
  // A step of 8 gives a 3 x 3 Sobel response of at most 4 x 8 = 32, under the low threshold of 50
  // even before blurring.
  faint.colRange(25, 50).setTo(108);
  EXPECT_EQ(cv::countNonZero(canny(faint, 50, 150)), 0);
}

TEST(ImageFilter, CannyEqualsOpenCvsOwnGradients) {
  // Our gradients feed OpenCV's hysteresis; the edges must be those of its one-call form, on
  // texture with weak and strong steps, big enough for the gradients to be mapped buffers, and at
  // the smallest sizes where the border rows matter.
  cv::Mat page(1200, 1800, CV_8UC1);
  cv::randu(page, 90, 170);
  for (int i = 0; i < 40; ++i) {
    cv::line(page, {i * 45, 0}, {1800 - i * 30, 1199}, cv::Scalar(i % 2 ? 10 : 250), 1 + i % 4);
    cv::circle(page, {45 * i, 30 * i}, 5 + i, cv::Scalar(120 + 3 * i), 2);
  }
  for (const cv::Rect r : {cv::Rect(0, 0, 1800, 1200), cv::Rect(7, 3, 3, 2),
                           cv::Rect(100, 90, 1, 9), cv::Rect(400, 300, 17, 1)}) {
    for (const auto& [low, high] : {std::pair{50.0, 150.0}, std::pair{40.0, 120.0}}) {
      // Cloned because OpenCV's filters read real neighbours from the parent image around a view;
      // the copy makes both sides treat the rectangle's rim as the border.
      const cv::Mat grey = page(r).clone();
      cv::Mat expected;
      // The reference has to repeat what canny does inside: a blur of sigma 1.4 first, then a 3 x
      // 3 aperture and, through the final true, the Euclidean gradient length.
      cv::Canny(gaussian_blur(grey, 1.4f), expected, low, high, 3, true);
      const cv::Mat got = canny(grey, low, high);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << r << " " << low;
    }
  }
}

TEST(ImageFilter, OtsuSplitsTwoLevels) {
  cv::Mat m(10, 10, CV_8UC1, cv::Scalar(40));
  m.rowRange(0, 5).setTo(200);
  const int t = otsu_level(m);
  // The level itself belongs to the darker class, so 40 is an acceptable answer and 200 is not:
  // pixels of 200 must lie above it.
  EXPECT_GE(t, 40);
  EXPECT_LT(t, 200);
}

TEST(ImageFilter, OtsuFromAHistogramMatchesTheImageForm) {
  cv::theRNG().state = 3;
  cv::Mat uniform(40, 50, CV_8UC1);
  cv::randu(uniform, 0, 256);
  cv::Mat bell(40, 50, CV_8UC1);
  cv::randn(bell, 120, 30);
  cv::Mat three(30, 30, CV_8UC1, cv::Scalar(20));
  three.rowRange(10, 20).setTo(130);
  three.rowRange(20, 30).setTo(250);
  cv::Mat skewed(60, 60, CV_8UC1, cv::Scalar(200));
  skewed(cv::Rect(0, 0, 5, 5)).setTo(10);
  // An image of one value has no two classes to separate. Both forms still have to agree on the
  // level they return for it.
  const cv::Mat single(7, 9, CV_8UC1, cv::Scalar(77));
  const cv::Mat dot(1, 1, CV_8UC1, cv::Scalar(255));
  for (const cv::Mat& m : {uniform, bell, three, skewed, single, dot}) {
    std::array<uint32_t, 256> hist{};
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < m.cols; ++x)
        ++hist[m.at<uint8_t>(y, x)];
    EXPECT_EQ(otsu_level(hist), otsu_level(m)) << m.size();
  }
  // With no pixels counted there is nothing to weigh, and the answer is defined as 0.
  EXPECT_EQ(otsu_level(std::array<uint32_t, 256>{}), 0);
}

TEST(ImageFilter, BlurOfATallImageHasNoBandSeams) {
  // Taller than the blur's bands: every row must equal one whole-image separable filter.
  cv::Mat tall(700, 61, CV_8UC1);
  cv::theRNG().state = 5;
  cv::randu(tall, 0, 256);
  for (const float sigma : {1.0f, 3.0f, 10.0f}) {
    // The same radius rule as the blur: sigma 10 gives 20, so a band needs 20 rows from beyond
    // each of its edges. Missing rows there would show as a seam.
    const int radius = static_cast<int>(std::ceil(2.0f * sigma));
    cv::Mat k(2 * radius + 1, 1, CV_32F);
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
      const double w = std::exp(-(static_cast<double>(i) * i) / (2.0 * sigma * sigma));
      k.at<float>(i + radius) = static_cast<float>(w);
      sum += w;
    }
    k /= sum;
    cv::Mat f, whole;
    tall.convertTo(f, CV_32F);
    // The values stay in floating point between the two passes and are rounded once, in the loop
    // below. Rounding after the first pass would already break the exact match.
    cv::sepFilter2D(f, whole, CV_32F, k, k, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    cv::Mat want(tall.size(), CV_8UC1);
    for (int y = 0; y < tall.rows; ++y)
      for (int x = 0; x < tall.cols; ++x)
        want.at<uint8_t>(y, x) = saturate_u8(whole.at<float>(y, x));
    EXPECT_EQ(cv::norm(gaussian_blur(tall, sigma), want, cv::NORM_INF), 0) << sigma;
  }
}

TEST(ImageFilter, MorphologySkipsOutsideOffsets) {
  cv::Mat m(9, 9, CV_8UC1, cv::Scalar(200));
  // Erosion at the border must not pull in a dark outside.
  EXPECT_EQ(cv::norm(grey_erode(m, 5, 5), m, cv::NORM_INF), 0);
  // Closing fills a gap narrower than the mask.
  cv::Mat gap = m.clone();
  gap.col(4).setTo(0);
  // The mask is 3 wide and 1 high, so it reaches across the one-pixel gap in column 4. The 1 x 3
  // mask below runs along the gap, sees nothing but zeros there and leaves it open.
  EXPECT_EQ(cv::norm(grey_close(gap, 3, 1), m, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(grey_close(gap, 1, 3), m, cv::NORM_INF), 0);
}

TEST(ImageBuffer, LargeBuffersHoldTheirPixelsAndCopiesAreIndependent) {
  // 36 MB: past the size from which buffers are mapped directly.
  cv::Mat big = new_image(3024, 4032, CV_8UC3);
  ASSERT_EQ(big.size(), cv::Size(4032, 3024));
  big.setTo(cv::Scalar(1, 2, 3));
  big.at<cv::Vec3b>(3023, 4031) = cv::Vec3b(9, 8, 7);
  // The crop starts at column 4000 and row 3000, so the marked pixel (3023, 4031) lands at (23,
  // 31). Copying packs the rows together, and clearing big afterwards proves that the copy has its
  // own memory.
  const cv::Mat corner = copy_image(big(cv::Rect(4000, 3000, 32, 24)));
  EXPECT_TRUE(corner.isContinuous());
  big.setTo(cv::Scalar(0, 0, 0));
  EXPECT_EQ(corner.at<cv::Vec3b>(23, 31), cv::Vec3b(9, 8, 7));
  EXPECT_EQ(corner.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  // OpenCV functions that create their output through the allocator.
  cv::Mat grey;
  // The allocator must be set while the Mat is still empty, because cvtColor uses it when it
  // creates the output.
  grey.allocator = image_allocator();
  cv::cvtColor(big, grey, cv::COLOR_RGB2GRAY);
  EXPECT_EQ(cv::countNonZero(grey), 0);
  const cv::Mat small = new_image(2, 3, CV_8UC1);
  EXPECT_EQ(small.size(), cv::Size(3, 2));
}

TEST(ImageGeometry, TurnsMoveCornersTheRightWay) {
  // The rows are 1 2 3 and 4 5 6. Clockwise they become 4 1, 5 2, 6 3, and counterclockwise 3 6, 2
  // 5, 1 4.
  cv::Mat m = (cv::Mat_<uint8_t>(2, 3) << 1, 2, 3, 4, 5, 6);
  const cv::Mat cw = turn_quarter_cw(m);
  ASSERT_EQ(cw.size(), cv::Size(2, 3));
  EXPECT_EQ(cw.at<uint8_t>(0, 0), 4);  // the bottom-left corner comes to the top-left
  EXPECT_EQ(cw.at<uint8_t>(0, 1), 1);
  const cv::Mat ccw = turn_quarter_ccw(m);
  EXPECT_EQ(ccw.at<uint8_t>(0, 0), 3);
  EXPECT_EQ(ccw.at<uint8_t>(2, 0), 1);
  const cv::Mat half = turn_half(m);
  EXPECT_EQ(half.at<uint8_t>(0, 0), 6);
  EXPECT_EQ(cv::norm(turn_quarter_cw(turn_quarter_ccw(m)), m, cv::NORM_INF), 0);
}

TEST(ImageGeometry, QuarterTurnsMatchOpenCvAtEveryPixelLayout) {
  cv::theRNG().state = 13;
  // Sides that are not multiples of the turn's tiles, a view into a larger image, 1 to 4 bytes.
  for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1}) {
    cv::Mat big(150, 203, type);
    cv::randu(big, 0, 256);
    for (const cv::Mat& m : {big, cv::Mat(big(cv::Rect(7, 3, 130, 65))), cv::Mat(big.row(4))}) {
      cv::Mat cw, ccw;
      cv::rotate(m, cw, cv::ROTATE_90_CLOCKWISE);
      cv::rotate(m, ccw, cv::ROTATE_90_COUNTERCLOCKWISE);
      EXPECT_EQ(cv::norm(turn_quarter_cw(m), cw, cv::NORM_INF), 0) << type << m.size();
      EXPECT_EQ(cv::norm(turn_quarter_ccw(m), ccw, cv::NORM_INF), 0) << type << m.size();
    }
  }
}

TEST(ImageGeometry, CropClipsAndOwnsItsPixels) {
  cv::Mat m(10, 10, CV_8UC1, cv::Scalar(3));
  // From (8, 8) in a 10 x 10 image just 2 x 2 of the requested 5 x 5 pixels exist. A rectangle
  // wholly outside gives an empty image, not an error.
  const cv::Mat c = crop(m, 8, 8, 5, 5);
  EXPECT_EQ(c.size(), cv::Size(2, 2));
  m.setTo(9);
  EXPECT_EQ(c.at<uint8_t>(0, 0), 3);
  EXPECT_TRUE(crop(m, 20, 0, 5, 5).empty());
}

}  // namespace
}  // namespace qjv
