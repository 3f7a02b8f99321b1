#pragma once
// The engine's calls of its two models, each counted in the engine's ReadingCounters.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/result.hpp"
#include "engine/engine.hpp"
#include "engine/ppocr/text_detector.hpp"
#include "engine/ppocr/text_recognizer.hpp"

namespace qjv {

// A model pass: the detector over the image, then the recognition of every box it found; the
// texts are one per box, in the boxes' order.
struct PassReading {
  std::vector<TextBox> boxes;
  std::vector<std::string> texts;
};
Result<PassReading> model_pass(PpOcrEngine& engine, const cv::Mat& rgb);

// Line readings: boxes found otherwise (a line widened, a box turned) read by the recogniser, as
// texts or keeping the scores of `classes`.
Result<std::vector<std::string>> read_line_texts(PpOcrEngine& engine, const cv::Mat& rgb,
                                                 const std::vector<TextBox>& boxes);
Result<std::vector<ClassScores>> read_line_scores(PpOcrEngine& engine, const cv::Mat& rgb,
                                                  const std::vector<TextBox>& boxes,
                                                  const std::vector<size_t>& classes);

}  // namespace qjv
