#include <opencv2/objdetect.hpp>

#include "preprocess/face/face_detector.hpp"

namespace qjv {

// Calibration of the score scale (tools/bench/calibrate_face.cpp prints these figures). The
// frontal cascade `haarcascade_frontalface_alt2` at pyramid step 1.1 and minimum size 40 gives,
// as the number of neighbouring windows grouped into a face:
//   - upright faces: the public-domain astronaut portrait, 500 px, 300 px, 180 px wide: 28, 34, 3
//     (the last one's face is barely above the minimum size); 100 further portraits scaled to
//     60 and 100 pixels on a page: quartiles 27 / 41 / 48, 5% below 9;
//   - the same faces turned a quarter or half turn: at most 15 (half turns), mostly 0 to 7;
//   - face-free images (textures, text pages, photographs without people, non-face patches):
//     at most 5.
// score = neighbours / 3 puts sure faces (27 and more) at 9 and above, turned or doubtful ones
// (6 to 17) between 2 and 6, and drops groups of 5 and fewer (below the threshold 2).
double cascade_face_score(int neighbours) {
  return static_cast<double>(neighbours) / 3.0;
}

namespace {

constexpr double kPyramidStep = 1.1;
// Groups with fewer windows than this score below kFaceScoreThreshold and are not reported.
constexpr int kMinNeighbours = 5;

class CascadeFaceDetector final : public FaceDetector {
 public:
  explicit CascadeFaceDetector(cv::CascadeClassifier classifier)
      : classifier_(std::move(classifier)) {}

  std::vector<DetectedFace> detect(const cv::Mat& grey) override {
    std::vector<DetectedFace> out;
    if (grey.empty() || grey.cols < kFaceMinSize || grey.rows < kFaceMinSize) return out;
    std::vector<cv::Rect> boxes;
    std::vector<int> neighbours;
    classifier_.detectMultiScale(grey, boxes, neighbours, kPyramidStep, kMinNeighbours, 0,
                                 cv::Size(kFaceMinSize, kFaceMinSize));
    for (size_t i = 0; i < boxes.size(); ++i) {
      const double score = cascade_face_score(i < neighbours.size() ? neighbours[i] : 0);
      if (score < kFaceScoreThreshold) continue;
      out.push_back({boxes[i].x, boxes[i].y, static_cast<uint32_t>(boxes[i].width),
                     static_cast<uint32_t>(boxes[i].height), score});
    }
    return out;
  }

 private:
  cv::CascadeClassifier classifier_;
};

}  // namespace

Result<std::unique_ptr<FaceDetector>> make_cascade_face_detector(std::string_view cascade_xml) {
  cv::CascadeClassifier classifier;
  try {
    cv::FileStorage fs(std::string(cascade_xml), cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (!fs.isOpened() || !classifier.read(fs.getFirstTopLevelNode()) || classifier.empty()) {
      return fail("face cascade does not parse");
    }
  } catch (const cv::Exception&) {
    return fail("face cascade does not parse");
  }
  return std::unique_ptr<FaceDetector>(new CascadeFaceDetector(std::move(classifier)));
}

}  // namespace qjv
