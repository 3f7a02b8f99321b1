#pragma once
// Face detection on reduced grey copies, and the quarter turn under which a face stands upright.
#include <array>
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "qjv/preprocess/face/face_detector.hpp"
#include "qjv/preprocess/types.hpp"

namespace qjv {

// The best face, in the pixels of the image passed in.
struct FaceBox {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const FaceBox&) const = default;
};

// `side`: Top = upright as it is, Left = upright after a quarter turn clockwise, Bottom = after a
// half turn, Right = after a quarter turn counter-clockwise; none when no turn is clearly right.
// `weak`: the best face scored under 8.
struct FaceOrientation {
  std::optional<Side> side;
  bool weak = true;
};

// The calling thread's detector, built from the embedded cascade on first use and kept until the
// thread ends. A cascade that does not parse is fatal.
FaceDetector& load_face_model();

// None for images under 100 pixels a side, or when no face scores 6.
std::optional<FaceBox> detect_face(const cv::Mat& image);
std::optional<FaceBox> detect_face(const cv::Mat& image, FaceDetector& detector);

FaceOrientation estimate_face_orientation(const cv::Mat& image);
FaceOrientation estimate_face_orientation(const cv::Mat& image, FaceDetector& detector);

// The best face of one turned candidate; score and width 0 when it had none.
struct FaceCandidate {
  float score = 0.0f;
  Side side = Side::Top;
  uint32_t width = 0;
};

// The rules on the four candidates (in the order Top, Left, Bottom, Right); `longer_side` is that
// of the reduced copy. Prints the FACE line when `debug`.
FaceOrientation decide_face_orientation(const std::array<FaceCandidate, 4>& candidates,
                                        uint32_t longer_side, bool debug);

// The grey copy the detector sees: at most 500 pixels on the longer side, at least 64 a side.
cv::Mat reduced_face_grey(const cv::Mat& image);

}  // namespace qjv
