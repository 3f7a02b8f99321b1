#pragma once
// The frontal face detector behind one interface, so tests can script its answers.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "qjv/common/result.hpp"

namespace qjv {

// A face in the coordinates of the grey image given to the detector.
struct DetectedFace {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double score = 0.0;
};

// Scores are on one scale for every engine: a face the detector is sure of scores well above 8,
// a doubtful one between 2 and 6; nothing under 2 is reported.
class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  // `grey`: 8-bit grey. Not re-entrant: one detection at a time per detector.
  virtual std::vector<DetectedFace> detect(const cv::Mat& grey) = 0;
};

// Detector settings.
inline constexpr int kFaceMinSize = 40;
inline constexpr double kFaceScoreThreshold = 2.0;

// A boosted cascade (OpenCV's XML format) as a FaceDetector. Fails when the XML does not parse.
Result<std::unique_ptr<FaceDetector>> make_cascade_face_detector(std::string_view cascade_xml);

// The cascade's evidence for a face is how many neighbouring windows (positions and pyramid
// levels) accept it; this maps that count onto the shared score scale.
double cascade_face_score(int neighbours);

}  // namespace qjv
