#pragma once
// The text recogniser: each detected box cut out, read by rec.onnx in batches of similar width,
// and decoded greedily with the dictionary.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qjv/common/result.hpp"
#include "qjv/engine/engine.hpp"
#include "qjv/engine/ppocr/text_detector.hpp"

namespace qjv {

inline constexpr int kLineHeight = 48;
inline constexpr uint32_t kWidestCrop = 1600;
inline constexpr size_t kRecognitionBatch = 8;

// One box resized to a line of 48 rows: three planes (blue, green, red) of 48 x width floats.
struct RecognitionCrop {
  std::vector<float> planes;
  uint32_t width = 0;
};

// ceil(cw / ch x 48) in 32-bit float, kept within 1..1600.
uint32_t crop_target_width(uint32_t crop_width, uint32_t crop_height);

RecognitionCrop make_recognition_crop(const cv::Mat& rgb, const TextBox& box);

// A region of an image (8-bit RGB) as a recognition crop.
RecognitionCrop line_crop(const cv::Mat& region);

// The quad's inside warped upright, as long and tall as the quad's longer opposite sides.
cv::Mat cut_out_quad(const cv::Mat& rgb, const TextQuad& quad);

// Crop indices, narrowest first; equal widths keep reading order.
std::vector<size_t> sort_crops_by_width(const std::vector<RecognitionCrop>& crops);

// Greedy CTC over T x C scores: class 0 is the blank, C - 1 a space, k the dictionary's entry
// k - 1 (nothing when there is none). The text comes back trimmed.
std::string ctc_greedy_decode(std::span<const float> scores, size_t steps, size_t classes,
                              const std::vector<std::string>& dictionary);

std::vector<std::string> drop_empty_lines(std::vector<std::string> lines);

// Reads every box with the recognition session: one text per box, in the boxes' order, empty
// where nothing was read.
Result<std::vector<std::string>> recognize_box_texts(const cv::Mat& rgb,
                                                     const std::vector<TextBox>& boxes,
                                                     GuardedSession& recognition,
                                                     const std::vector<std::string>& dictionary);

// Reads every box (in the given order) with the recognition session; empty texts are dropped.
Result<std::vector<std::string>> recognize_boxes(const cv::Mat& rgb,
                                                 const std::vector<TextBox>& boxes,
                                                 GuardedSession& recognition,
                                                 const std::vector<std::string>& dictionary);

// Detection then recognition: the lines of text on an 8-bit RGB image, in reading order.
Result<std::vector<std::string>> ppocr_recognize(PpOcrEngine& engine, const cv::Mat& rgb);

}  // namespace qjv
