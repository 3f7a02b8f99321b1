/*
 * Finds the best face in an image, or tells which side of the image the top of a face points to.
 * Both paths shrink the image to a small grey copy and run a FaceDetector on it; the orientation
 * path repeats this for four turns of the copy and lets decide_face_orientation compare the
 * scores. Overloads without a detector use one held per thread. Images under 100 pixels either way
 * give an empty result.
 */
#include "preprocess/face/face.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "image/image.hpp"
#include "preprocess/debug.hpp"

namespace qjv {

// A namespace-scope const is internal to its file by default; extern makes this name refer to a
// definition elsewhere.
extern const std::string_view kFaceCascadeXml;

namespace {

// The best face of a list: the highest score, the later one among equals.
const DetectedFace* best_face(const std::vector<DetectedFace>& faces) {
  const DetectedFace* best = nullptr;
  for (const DetectedFace& f : faces) {
    if (best == nullptr || f.score >= best->score) best = &f;
  }
  return best;
}

}  // namespace

// Builds the detector on a thread's first call and reuses it afterwards, so detect, which is not
// const, is not shared between threads. The reference is valid only while that thread lives. A
// cascade that fails to load ends the process.
FaceDetector& load_face_model() {
  thread_local std::unique_ptr<FaceDetector> detector;
  if (!detector) {
    auto made = make_cascade_face_detector(kFaceCascadeXml);
    if (!made) {
      std::fputs("embedded seeta model parses\n", stderr);
      std::abort();
    }
    detector = std::move(made).value();
  }
  return *detector;
}

cv::Mat reduced_face_grey(const cv::Mat& image) {
  const cv::Size s = reduced_size(image.cols, image.rows, 500.0f, 64);
  return to_grey(resize_triangle(image, s.width, s.height));
}

std::optional<FaceBox> detect_face(const cv::Mat& image) {
  // Tested before load_face_model as well, so a small image does not build the detector.
  if (image.cols < 100 || image.rows < 100) return std::nullopt;
  return detect_face(image, load_face_model());
}

std::optional<FaceBox> detect_face(const cv::Mat& image, FaceDetector& detector) {
  if (image.cols < 100 || image.rows < 100) return std::nullopt;
  const cv::Mat grey = reduced_face_grey(image);
  const std::vector<DetectedFace> faces = detector.detect(grey);
  const DetectedFace* best = best_face(faces);
  // At windows / 1.6, a group needs 10 windows to pass (6.25); 9 give 5.625.
  if (best == nullptr || best->score < 6.0) return std::nullopt;
  // Box coordinates are in pixels of the reduced copy. If that is 500 wide for an image 2000 wide,
  // sx is 4 and x = 120 becomes 480.
  const float sx = static_cast<float>(image.cols) / static_cast<float>(grey.cols);
  const float sy = static_cast<float>(image.rows) / static_cast<float>(grey.rows);
  // The lower bounds apply before the casts, because converting a negative float to unsigned is
  // undefined; width and height stay at least 1.
  return FaceBox{
      static_cast<uint32_t>(std::max(static_cast<float>(best->x) * sx, 0.0f)),
      static_cast<uint32_t>(std::max(static_cast<float>(best->y) * sy, 0.0f)),
      static_cast<uint32_t>(std::max(static_cast<float>(best->width) * sx, 1.0f)),
      static_cast<uint32_t>(std::max(static_cast<float>(best->height) * sy, 1.0f)),
  };
}

FaceOrientation decide_face_orientation(const std::array<FaceCandidate, 4>& candidates,
                                        uint32_t longer_side, bool debug) {
  std::array<FaceCandidate, 4> sorted = candidates;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const FaceCandidate& a, const FaceCandidate& b) { return a.score > b.score; });
  const FaceCandidate& first = sorted[0];
  const FaceCandidate& second = sorted[1];

  if (debug) {
    float by_side[4] = {0, 0, 0, 0};
    for (const FaceCandidate& c : candidates)
      by_side[static_cast<int>(c.side)] = c.score;
    debug_print(
        fmt::format("  FACE T={:.2f} B={:.2f} L={:.2f} R={:.2f} best={}({:.2f} w={}) "
                    "runner={:.2f}",
                    by_side[0], by_side[1], by_side[2], by_side[3], side_name(first.side),
                    first.score, first.width, second.score));
  }

  FaceOrientation out;
  const bool too_low = first.score < 6.0f;
  // A runner-up of 6.5 needs a best score of 9.75, so 9.4 gives no side. A runner-up of zero never
  // blocks.
  const bool ambiguous = second.score > 0.0f && first.score < 1.5f * second.score;
  const bool too_small = static_cast<float>(first.width) < 0.1f * static_cast<float>(longer_side);
  if (!too_low && !ambiguous && !too_small) out.side = first.side;
  // Independent of the side: a score of 7 can name a side and still be weak, and orient_page then
  // lets an MRZ band overrule an upright face.
  out.weak = first.score < 8.0f;
  return out;
}

FaceOrientation estimate_face_orientation(const cv::Mat& image) {
  if (image.cols < 100 || image.rows < 100) return {};
  return estimate_face_orientation(image, load_face_model());
}

FaceOrientation estimate_face_orientation(const cv::Mat& image, FaceDetector& detector) {
  if (image.cols < 100 || image.rows < 100) return {};
  const cv::Mat g = reduced_face_grey(image);
  // Each side is paired with the turn that brings it to the top: a head pointing left stands
  // upright after a clockwise quarter turn.
  const std::array<std::pair<Side, cv::Mat>, 4> turned{{
      {Side::Top, g},
      {Side::Left, turn_quarter_cw(g)},
      {Side::Bottom, turn_half(g)},
      {Side::Right, turn_quarter_ccw(g)},
  }};
  std::array<FaceCandidate, 4> candidates;
  for (size_t i = 0; i < turned.size(); ++i) {
    candidates[i].side = turned[i].first;
    const std::vector<DetectedFace> faces = detector.detect(turned[i].second);
    if (const DetectedFace* best = best_face(faces)) {
      candidates[i].score = static_cast<float>(best->score);
      candidates[i].width = best->width;
    }
  }
  // Face widths are in pixels of g, so its longer side is the matching measure; quarter turns
  // leave that unchanged.
  return decide_face_orientation(candidates, static_cast<uint32_t>(std::max(g.cols, g.rows)),
                                 debug_switch_on(kDebugFace));
}

}  // namespace qjv
