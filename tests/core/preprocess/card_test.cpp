#include "preprocess/card.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "core/preprocess/document_renders.hpp"
#include "image/image.hpp"

namespace qjv {
namespace {

std::string captured_stderr_of(const char* variable, const std::function<void()>& fn) {
  ::setenv(variable, "", 1);
  ::testing::internal::CaptureStderr();
  fn();
  std::string out = ::testing::internal::GetCapturedStderr();
  ::unsetenv(variable);
  return out;
}

double overlap(const cv::Rect& a, const cv::Rect& b) {
  return static_cast<double>((a & b).area()) / static_cast<double>((a | b).area());
}

// A 1032 x 648 permit card whose holder's face is centred about 22% from the left and 45% from
// the top, as on the card the estimate is made for.
cv::Mat permit_with_face_left(const cv::Mat& id_photo) {
  cv::Mat card(648, 1032, CV_8UC3, cv::Scalar(236, 238, 240));
  card.rowRange(0, 52).setTo(cv::Scalar(200, 30, 40));
  const cv::Mat photo = resize_triangle(id_photo, 334, 429);
  photo.copyTo(card(cv::Rect(58, 104, photo.cols, photo.rows)));
  for (int i = 0; i < 6; ++i) {
    cv::putText(card, "NAME 12345678", {440, 150 + 70 * i}, cv::FONT_HERSHEY_SIMPLEX, 1.4,
                cv::Scalar(30, 30, 30), 3);
  }
  return card;
}

TEST(CardCropTest, CutsThePermitOutOfATablePhoto) {
  const cv::Mat portrait = test::astronaut_id_photo();
  if (portrait.empty()) GTEST_SKIP() << "astronaut portrait not installed";
  const cv::Mat card = permit_with_face_left(portrait);
  cv::Mat photo(1040, 1560, CV_8UC3, cv::Scalar(70, 60, 50));
  const cv::Rect where(260, 200, card.cols, card.rows);
  card.copyTo(photo(where));
  std::string log;
  cv::Mat cut;
  log = captured_stderr_of("QJV_DEBUG_CARD",
                           [&] { cut = card_crop(photo, DocumentClass::TaibaoZheng); });
  EXPECT_NE(log.find("  CARD 1560x1040 face=("), std::string::npos) << log;
  EXPECT_NE(log.find(" class=TaibaoZheng"), std::string::npos);
  ASSERT_LT(cut.cols, photo.cols);
  // Where the cut lies: find it back in the photograph.
  cv::Mat match;
  cv::matchTemplate(photo, cut, match, cv::TM_SQDIFF);
  cv::Point at;
  cv::minMaxLoc(match, nullptr, nullptr, &at);
  EXPECT_GT(overlap(cv::Rect(at, cut.size()), where), 0.6) << cv::Rect(at, cut.size());
  // Passports and unknown images are never card-cropped.
  EXPECT_EQ(card_crop(photo, DocumentClass::TaiwanPassport).data, photo.data);
  EXPECT_EQ(card_crop(photo, DocumentClass::Unknown).data, photo.data);
  // The card alone: the face is large against the image, no crop.
  EXPECT_EQ(card_crop(card, DocumentClass::TaibaoZheng).data, card.data);

  // The face found on an image handed back unchanged goes on to the trim; after a cut it does not.
  KnownFace known;
  (void)card_crop(card, DocumentClass::TaibaoZheng, &known);
  ASSERT_TRUE(known.known);
  const auto detected = detect_face(card);
  ASSERT_TRUE(known.face && detected);
  EXPECT_EQ(cv::Rect(known.face->x, known.face->y, known.face->width, known.face->height),
            cv::Rect(detected->x, detected->y, detected->width, detected->height));
  EXPECT_EQ(cv::norm(face_anchored_trim(card, known), face_anchored_trim(card), cv::NORM_INF), 0);
  (void)card_crop(photo, DocumentClass::TaibaoZheng, &known);
  EXPECT_FALSE(known.known);
  KnownFace untouched;
  (void)card_crop(card, DocumentClass::TaiwanPassport, &untouched);
  EXPECT_FALSE(untouched.known);
}

// A light document on a darker surround, no face.
cv::Mat document_on(int w, int h, const cv::Rect& doc, uint8_t surround, uint8_t paper) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar::all(surround));
  img(doc).setTo(cv::Scalar::all(paper));
  cv::putText(img, "DOCUMENT 123", {doc.x + doc.width / 4, doc.y + doc.height / 2},
              cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar::all(20), 2);
  return img;
}

TEST(FaceAnchoredTrimTest, TrimsAClearSurround) {
  const cv::Mat img = document_on(500, 400, {40, 30, 420, 340}, 90, 235);
  std::string log;
  cv::Mat out;
  log = captured_stderr_of("QJV_DEBUG_STEPS", [&] { out = face_anchored_trim(img); });
  EXPECT_EQ(out.size(), cv::Size(420, 340));
  EXPECT_NE(log.find("  STEP resid trim=28.6% matte=0.0% total=28.6% -> APPLY"), std::string::npos)
      << log;
}

TEST(FaceAnchoredTrimTest, LeavesWhatShouldNotBeTrimmed) {
  // Surround only 10 levels darker than the middle.
  const cv::Mat faint = document_on(500, 400, {40, 30, 420, 340}, 225, 235);
  EXPECT_EQ(face_anchored_trim(faint).data, faint.data);
  // Under 100 pixels on a side.
  const cv::Mat thin(500, 99, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_EQ(face_anchored_trim(thin).data, thin.data);
  // A tight surround (under 20% of the area) is not worth a crop.
  const cv::Mat tight = document_on(500, 400, {10, 10, 480, 380}, 90, 235);
  std::string log;
  cv::Mat out;
  log = captured_stderr_of("QJV_DEBUG_STEPS", [&] { out = face_anchored_trim(tight); });
  EXPECT_EQ(out.data, tight.data);
  EXPECT_NE(log.find("-> SKIP (tight crop)"), std::string::npos) << log;
}

TEST(PaintMatteTest, FloodsTheSurroundButNeverTheFaceWindow) {
  // 200 x 200 after the trim: a grey surround ring, a white document in the middle, and a grey
  // patch inside the face window that touches the ring.
  cv::Mat trimmed(200, 200, CV_8UC3, cv::Scalar(120, 120, 120));
  trimmed(cv::Rect(15, 15, 170, 170)).setTo(cv::Scalar(240, 240, 240));
  trimmed(cv::Rect(0, 80, 60, 40)).setTo(cv::Scalar(120, 120, 120));
  const cv::Mat before(400, 400, CV_8UC3, cv::Scalar(0, 0, 0));
  const TrimCuts cuts{100, 100, 100, 100};
  const FaceWindow window{100 + 20, 100 + 70, 100 + 70, 100 + 130};  // covers columns 20 .. 70
  const cv::Mat out = paint_matte(trimmed, window, cuts, before);
  ASSERT_EQ(out.size(), trimmed.size());
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(5, 100), cv::Vec3b(255, 255, 255));
  // Inside the window the grey stays, and the flood does not pass through it.
  EXPECT_EQ(out.at<cv::Vec3b>(100, 40), cv::Vec3b(120, 120, 120));
  EXPECT_EQ(out.at<cv::Vec3b>(100, 10), cv::Vec3b(255, 255, 255));  // reached from the edge
  // The document keeps its colour.
  EXPECT_EQ(out.at<cv::Vec3b>(100, 150), cv::Vec3b(240, 240, 240));
}

TEST(PaintMatteTest, ARunawayFloodKeepsTheTrimUnpainted) {
  // Nearly everything is border-coloured: matte above 45% counts as 0 and nothing is painted.
  cv::Mat trimmed(200, 200, CV_8UC3, cv::Scalar(120, 120, 120));
  trimmed(cv::Rect(50, 50, 100, 100)).setTo(cv::Scalar(240, 240, 240));
  const cv::Mat before(300, 300, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Mat out = paint_matte(trimmed, {0, 0, 0, 0}, {50, 50, 50, 50}, before);
  EXPECT_EQ(out.data, trimmed.data);
}

}  // namespace
}  // namespace qjv
