/*
 * Checks how face scores are turned into a page orientation and a face box, first with scripted
 * detections and then with the embedded cascade. The scripted detector replaces the model, so
 * score limits, size limits and scaling can be tested exactly; it hands out one answer per call,
 * which ties each script to the order in which candidates are searched. The portrait tests call
 * the overloads that take no detector and are skipped when the portrait is not installed. The last
 * tests cover building the model, its per-thread instance and its score scale.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <thread>

#include "core/preprocess/document_renders.hpp"
#include "image/image.hpp"
#include "preprocess/face/face.hpp"

namespace qjv {
namespace {

// Answers each detection with the next scripted list and records the sizes it was shown.
class ScriptedDetector : public FaceDetector {
 public:
  explicit ScriptedDetector(std::deque<std::vector<DetectedFace>> answers)
      : answers_(std::move(answers)) {}
  std::vector<DetectedFace> detect(const cv::Mat& grey) override {
    seen.push_back(grey.size());
    // An exhausted script means no faces, so a test may list fewer answers than there are calls.
    if (answers_.empty()) return {};
    auto next = answers_.front();
    answers_.pop_front();
    return next;
  }
  // Public so that tests can check both how often the detector ran and the size of each turned
  // copy.
  std::vector<cv::Size> seen;

 private:
  std::deque<std::vector<DetectedFace>> answers_;
};

// The default width of 100 clears the 50-pixel minimum that applies to a 1000 x 750 input, leaving
// the score to decide.
DetectedFace face(double score, uint32_t width = 100) {
  return {10, 10, width, width, score};
}

// Scripted answers in the order the candidates are tried: Top, Left, Bottom, Right.
FaceOrientation orient(std::vector<DetectedFace> top, std::vector<DetectedFace> left,
                       std::vector<DetectedFace> bottom, std::vector<DetectedFace> right,
                       cv::Size size = {1000, 750}) {
  // A fresh detector for each call keeps leftover answers from leaking into the next case.
  ScriptedDetector d({top, left, bottom, right});
  return estimate_face_orientation(cv::Mat(size, CV_8UC3, cv::Scalar(128, 128, 128)), d);
}

TEST(FaceOrientationRules, ScoresDecideTheSide) {
  struct Case {
    const char* name;
    FaceOrientation got;
    std::optional<Side> side;
    bool weak;
  };
  // No side can mean two things: a best score under 6 is also weak, while two close strong scores
  // are ambiguous but not weak. A winner needs 1.5 times the runner-up: 10 / 7 is about 1.43 and
  // fails, 10.5 / 7 is exactly 1.5 and passes.
  const Case cases[] = {
      {"upright face of 9", orient({face(9)}, {}, {}, {}), Side::Top, false},
      {"upright face of 7 is weak", orient({face(7)}, {}, {}, {}), Side::Top, true},
      {"face after a quarter turn clockwise", orient({}, {face(12)}, {}, {}), Side::Left, false},
      {"face after a half turn", orient({}, {}, {face(10)}, {face(3)}), Side::Bottom, false},
      {"face after a quarter turn counter-clockwise", orient({}, {}, {}, {face(8)}), Side::Right,
       false},
      {"10 against 7 is not 1.5 times", orient({face(7)}, {face(10)}, {}, {}), std::nullopt, false},
      {"10.5 against 7 is", orient({face(7)}, {face(10.5)}, {}, {}), Side::Left, false},
      {"below 6", orient({face(5.9)}, {}, {}, {}), std::nullopt, true},
      {"no face anywhere", orient({}, {}, {}, {}), std::nullopt, true},
      {"the best face of a candidate counts", orient({face(3), face(9), face(4)}, {}, {}, {}),
       Side::Top, false},
      {"equal scores: the earlier candidate leads, and the tie is ambiguous",
       orient({face(9)}, {face(9)}, {}, {}), std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.side, c.side) << c.name;
    EXPECT_EQ(c.got.weak, c.weak) << c.name;
  }
}

TEST(FaceOrientationRules, SmallFaceInTheReducedCopyGivesNoSide) {
  // 1000 x 750 is reduced to 500 x 375: a face must be 50 pixels wide there.
  EXPECT_EQ(orient({face(12, 40)}, {}, {}, {}).side, std::nullopt);
  // Weakness follows the score alone: 12 is strong even though the face is too narrow to name a
  // side.
  EXPECT_FALSE(orient({face(12, 40)}, {}, {}, {}).weak);
  EXPECT_EQ(orient({face(12, 50)}, {}, {}, {}).side, Side::Top);
}

TEST(FaceOrientationRules, ReducedCopySizesAndTurns) {
  struct Case {
    cv::Size input, reduced;
  };
  // The longer side is brought down to 500 and never enlarged. A 5000 x 100 strip would shrink to
  // 500 x 10, so its short side is held at 64 instead.
  for (const Case c : {Case{{400, 120}, {400, 120}}, Case{{5000, 100}, {500, 64}},
                       Case{{2000, 1500}, {500, 375}}, Case{{1500, 2000}, {375, 500}}}) {
    ScriptedDetector d({});
    estimate_face_orientation(cv::Mat(c.input, CV_8UC3, cv::Scalar::all(0)), d);
    // All four candidates are searched even when none shows a face; the quarter turns swap width
    // and height.
    ASSERT_EQ(d.seen.size(), 4u);
    EXPECT_EQ(d.seen[0], c.reduced);
    EXPECT_EQ(d.seen[1], cv::Size(c.reduced.height, c.reduced.width));
    EXPECT_EQ(d.seen[2], c.reduced);
    EXPECT_EQ(d.seen[3], cv::Size(c.reduced.height, c.reduced.width));
  }
}

TEST(FaceOrientationRules, TooSmallImagesAreNotSearched) {
  ScriptedDetector d({{face(20)}});
  // The pixels are left uninitialised, which is harmless because the size check comes before any
  // reading.
  const FaceOrientation o = estimate_face_orientation(cv::Mat(1000, 99, CV_8UC3), d);
  EXPECT_FALSE(o.side);
  EXPECT_TRUE(o.weak);
  EXPECT_FALSE(detect_face(cv::Mat(1000, 99, CV_8UC3), d));
  EXPECT_FALSE(detect_face(cv::Mat(99, 1000, CV_8UC3)));
  // An empty record proves that both calls given this detector returned before searching, not
  // merely that they found nothing.
  EXPECT_TRUE(d.seen.empty());
}

TEST(FaceOrientationRules, DiagnosticLine) {
  ::setenv("QJV_DEBUG_FACE", "", 1);
  testing::internal::CaptureStderr();
  orient({face(7)}, {face(10.5, 60)}, {}, {face(2.25)});
  const std::string out = testing::internal::GetCapturedStderr();
  ::unsetenv("QJV_DEBUG_FACE");
  // The line prints T B L R, while the search and the script run Top, Left, Bottom, Right; hence
  // the third, empty script shows up as B=0.00. The width is that of the winning face, and the
  // runner-up is Top with 7.
  EXPECT_EQ(out, "  FACE T=7.00 B=0.00 L=10.50 R=2.25 best=Left(10.50 w=60) runner=7.00\n");
}

TEST(DetectFace, BoxComesBackInInputPixels) {
  // 2000 x 1500 is searched at 500 x 375; x 50 there is x 200 here.
  ScriptedDetector d({{{50, 25, 60, 70, 9.0}, {10, 10, 20, 20, 7.0}}});
  const auto box = detect_face(cv::Mat(1500, 2000, CV_8UC3, cv::Scalar::all(0)), d);
  ASSERT_TRUE(box);
  // Every field is multiplied by 2000 / 500 = 4, so 50, 25, 60, 70 become 200, 100, 240, 280. The
  // lower-scored second face is ignored.
  EXPECT_EQ(*box, (FaceBox{200, 100, 240, 280}));
}

TEST(DetectFace, PicksTheBestAndNeedsSix) {
  const cv::Mat img(500, 500, CV_8UC3, cv::Scalar::all(0));
  {
    ScriptedDetector d({{{1, 1, 50, 50, 8.0}, {2, 2, 60, 60, 8.0}, {3, 3, 70, 70, 6.5}}});
    EXPECT_EQ(detect_face(img, d)->x, 2u);  // the later of two equal scores
  }
  {
    ScriptedDetector d({{{1, 1, 50, 50, 5.99}}});
    EXPECT_FALSE(detect_face(img, d));
  }
  {
    // Only the corner moves to 0; the width and height stay at 50.
    ScriptedDetector d({{{-5, -3, 50, 50, 9.0}}});  // off the edge: clamped to 0
    EXPECT_EQ(*detect_face(img, d), (FaceBox{0, 0, 50, 50}));
  }
}

// The embedded cascade on real portraits.
class RealFaceDetector : public testing::Test {
 protected:
  void SetUp() override {
    portrait = test::astronaut_portrait();
    // A skip raised in SetUp also keeps the test body from running, so the tests can use the
    // portrait unchecked.
    if (portrait.empty()) GTEST_SKIP() << "python3-skimage's astronaut portrait is missing";
  }
  cv::Mat portrait;
};

TEST_F(RealFaceDetector, PortraitTurnedFourWays) {
  struct Case {
    const char* name;
    cv::Mat image;
    Side side;
  };
  // A portrait on a larger photograph too: 1600 x 1200 with the portrait 1000 pixels wide.
  cv::Mat scene(1200, 1600, CV_8UC3, cv::Scalar(90, 110, 100));
  // The target region has the same size and type as the source, so copyTo writes into the scene
  // itself rather than allocating a new image.
  resize_triangle(portrait, 1000, 1000)
      .rowRange(0, 1000)
      .copyTo(scene(cv::Rect(300, 100, 1000, 1000)));
  for (const cv::Mat& base : {portrait, scene}) {
    // The side names the edge that the top of the head points to: a clockwise turn moves it to the
    // right.
    const Case cases[] = {
        {"upright", base, Side::Top},
        {"turned clockwise: upright after a counter-clockwise turn", turn_quarter_cw(base),
         Side::Right},
        {"turned counter-clockwise", turn_quarter_ccw(base), Side::Left},
        {"upside down", turn_half(base), Side::Bottom},
    };
    for (const Case& c : cases) {
      const FaceOrientation o = estimate_face_orientation(c.image);
      EXPECT_EQ(o.side, c.side) << c.name << " " << c.image.size();
      EXPECT_FALSE(o.weak) << c.name << " " << c.image.size();
    }
  }
}

TEST_F(RealFaceDetector, FindsTheFaceOnAnIdPhotoAndNothingOnAFaceFreePage) {
  const auto box = detect_face(portrait);
  ASSERT_TRUE(box);
  // The face is in the upper middle of the portrait.
  EXPECT_NEAR(box->x + box->width / 2.0, 225, 40);
  EXPECT_NEAR(box->y + box->height / 2.0, 115, 40);
  EXPECT_GT(box->width, 60u);

  EXPECT_FALSE(detect_face(test::render_text_page(1240, 1754)));
  const FaceOrientation o = estimate_face_orientation(test::render_text_page(1240, 1754));
  EXPECT_FALSE(o.side);
  EXPECT_TRUE(o.weak);
  // Without a portrait the photo box is a flat patch, so the page must not be given a side.
  EXPECT_FALSE(estimate_face_orientation(test::render_passport_page(8.0)).side);
}

TEST_F(RealFaceDetector, PassportPortraitIsUpright) {
  // At 12 px/mm the page is 1500 x 1056 pixels, so the face must still be found after the
  // reduction to 500 pixels.
  const cv::Mat page = test::render_passport_page(12.0, 71.0, test::astronaut_id_photo());
  EXPECT_EQ(estimate_face_orientation(page).side, Side::Top);
  EXPECT_EQ(estimate_face_orientation(turn_quarter_cw(page)).side, Side::Right);
  const auto box = detect_face(page);
  ASSERT_TRUE(box);
  // Inside the photo box (5..35 mm across, 14..52 mm down at 12 px/mm).
  EXPECT_GE(box->x, 60u);
  EXPECT_LE(box->x + box->width, 420u);
  EXPECT_GE(box->y, 168u);
  EXPECT_LE(box->y + box->height, 624u);
}

TEST(FaceModel, OneDetectorPerThreadBuiltOnce) {
  FaceDetector* a = &load_face_model();
  EXPECT_EQ(&load_face_model(), a);
  FaceDetector* other = nullptr;
  std::thread t([&] { other = &load_face_model(); });
  // Joining first makes the pointer written by the thread visible here. It is only compared, never
  // dereferenced, since its detector may have ended with that thread.
  t.join();
  EXPECT_NE(other, a);
}

TEST(FaceModel, UnparsableCascadeIsAnError) {
  EXPECT_FALSE(make_cascade_face_detector("").ok());
  // Well-formed XML without a cascade must fail too, so parsing alone is not enough.
  EXPECT_FALSE(make_cascade_face_detector("<?xml version=\"1.0\"?><opencv_storage/>").ok());
  EXPECT_FALSE(make_cascade_face_detector("not xml at all").ok());
}

// Pins the scale to the limits used above: an input of 4 reaches the detection threshold, 9 still
// scores below the 6 needed to name a side, and 13 scores above 8, a score that the scripted cases
// treat as not weak.
TEST(FaceModel, ScoreScale) {
  EXPECT_LT(cascade_face_score(3), kFaceScoreThreshold);
  EXPECT_GE(cascade_face_score(4), kFaceScoreThreshold);
  EXPECT_LT(cascade_face_score(9), 6.0);
  EXPECT_GT(cascade_face_score(13), 8.0);
}

}  // namespace
}  // namespace qjv
