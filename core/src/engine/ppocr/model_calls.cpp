/*
 * Runs text detection and recognition with the engine's models and adds the CPU time of each to
 * the engine's counters, whether the call succeeds or fails.
 */
#include "engine/ppocr/model_calls.hpp"

#include <time.h>

namespace qjv {

namespace {

// CPU time of the whole process: work on its other threads is included, whatever it is for. 1.5 s
// gives 1,500,000,000.
int64_t process_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

Result<PassReading> model_pass(PpOcrEngine& engine, const cv::Mat& rgb) {
  ReadingCounters& counts = engine.counters;
  ++counts.model_passes;
  int64_t start = process_cpu_ns();
  auto boxes = detect_text(rgb, engine.detection);
  // One clock reading ends detection and starts recognition. The time is added before the error
  // check, so a failed detection still counts.
  int64_t now = process_cpu_ns();
  counts.detection_cpu_ns += now - start;
  if (!boxes) return fail(std::move(boxes).error());
  auto texts = recognize_box_texts(rgb, *boxes, engine.recognition, engine.dictionary);
  counts.recognition_cpu_ns += process_cpu_ns() - now;
  if (!texts) return fail(std::move(texts).error());
  return PassReading{std::move(*boxes), std::move(*texts)};
}

Result<std::vector<std::string>> read_line_texts(PpOcrEngine& engine, const cv::Mat& rgb,
                                                 const std::vector<TextBox>& boxes) {
  // Counts calls, not boxes: five boxes read in one call add one.
  ++engine.counters.line_readings;
  const int64_t start = process_cpu_ns();
  auto texts = recognize_box_texts(rgb, boxes, engine.recognition, engine.dictionary);
  engine.counters.recognition_cpu_ns += process_cpu_ns() - start;
  return texts;
}

Result<std::vector<ClassScores>> read_line_scores(PpOcrEngine& engine, const cv::Mat& rgb,
                                                  const std::vector<TextBox>& boxes,
                                                  const std::vector<size_t>& classes) {
  ++engine.counters.line_readings;
  const int64_t start = process_cpu_ns();
  // Classes are asked for by number, so the dictionary is not needed.
  auto scores = recognize_box_scores(rgb, boxes, engine.recognition, classes);
  engine.counters.recognition_cpu_ns += process_cpu_ns() - start;
  return scores;
}

}  // namespace qjv
