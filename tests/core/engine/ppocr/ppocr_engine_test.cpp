// recognize of the text-model engine over the tiny models: the outcomes around the rules.
#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "core/engine/ppocr/ppocr_test_support.hpp"
#include "engine/engine.hpp"

namespace qjv {
namespace {

using testing::TempDir;
using testing::tiny_engine;

// Two lines that name no document: blue marks them for det_blue, green gives A and C.
std::string write_plain_page(const TempDir& tmp) {
  cv::Mat bgr(200, 400, CV_8UC3, cv::Scalar(0, 0, 0));
  bgr(cv::Rect(20, 20, 100, 24)).setTo(cv::Scalar(255, 153, 0));
  bgr(cv::Rect(20, 100, 160, 24)).setTo(cv::Scalar(255, 204, 0));
  const std::string path = (tmp.path / "page.png").string();
  EXPECT_TRUE(cv::imwrite(path, bgr));
  return path;
}

TEST(PpOcrEngine, RequestedTypeOrTheHintDecides) {
  TempDir tmp;
  const std::string page = write_plain_page(tmp);
  auto engine = tiny_engine();

  for (DocType type : {DocType::IdCard, DocType::Unrecognized}) {
    auto r = engine->recognize(page, "ignored", DocumentClass::TaiwanPassport, type, 0.9f);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->doc_type, type);
    EXPECT_TRUE(r->fields.empty());
    EXPECT_FALSE(r->mrz_lines);
  }
  // A kind asked for is read in one model pass: no further look.
  EXPECT_EQ(engine->counters.snapshot().model_passes, 2u);

  auto unknown = engine->recognize(page, "", DocumentClass::Unknown, std::nullopt, 0.0f);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not a target document");

  auto passport = engine->recognize(page, "", DocumentClass::TaiwanPassport, std::nullopt, 0);
  ASSERT_TRUE(passport);
  EXPECT_EQ(passport->doc_type, DocType::Passport);
  auto permit = engine->recognize(page, "", DocumentClass::TaibaoZheng, std::nullopt, 0);
  ASSERT_TRUE(permit);
  EXPECT_EQ(permit->doc_type, DocType::Taibaozheng);
  EXPECT_FALSE(permit->mrz_lines);
}

TEST(PpOcrEngine, FailuresCarryTheCause) {
  TempDir tmp;
  auto engine = tiny_engine();
  auto missing = engine->recognize((tmp.path / "none.jpg").string(), "", DocumentClass::Unknown,
                                   DocType::IdCard, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, RecognitionError::Kind::Failed);
  EXPECT_EQ(missing.error().display().rfind("recognition failed: ", 0), 0u);
  EXPECT_GT(missing.error().display().size(), std::string("recognition failed: ").size());

  const std::string garbage = (tmp.path / "bad.jpg").string();
  { std::ofstream(garbage) << "no image here"; }
  auto undecodable = engine->recognize(garbage, "", DocumentClass::Unknown, DocType::IdCard, 0);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind, RecognitionError::Kind::Failed);

  // A requested type of 2 still reads the text first, so a broken model fails it.
  const std::string page = write_plain_page(tmp);
  auto broken = tiny_engine("det_blue.onnx", "rec_rank2.onnx");
  auto r = broken->recognize(page, "", DocumentClass::Unknown, DocType::IdCard, 0);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("rec_rank2.onnx does not meet the model contract"),
            std::string::npos)
      << r.error().display();
}

}  // namespace
}  // namespace qjv
