#include <opencv2/objdetect.hpp>

#include "preprocess/face/face_detector.hpp"

namespace qjv {

// Calibration of the score scale, measured with tools/bench/calibrate_face. The frontal cascade
// `haarcascade_frontalface_alt2` at pyramid step 1.1 and minimum size 40 groups the windows that
// accept a face; the size of a group is its evidence, and score = windows / 3:
//   - the public-domain astronaut portrait at 512, 400 and 300 px: 9.3 to 10 upright, 2.7 to 4
//     upside down, nothing turned a quarter; each of the four turns gives the right side. At 200 px
//     the face is barely above the minimum size and scores 3.3 (no side, weak);
//   - the 100 faces of skimage's LFW subset on a page at 60 and 100 px: upright p5 4.0, p25 9.0,
//     median 13.7, p75 16.7; turned a quarter or half turn at most 4.3; the upright side is decided
//     for 174 of 200;
//   - generated passport, permit and ID-card pages (the same portrait at about 50 px): upright
//     7.7 to 12.7 with the half turn at 2 to 6.7; turned photographs give the right side or none,
//     never a wrong one;
//   - without faces (LFW non-face patches, 18 skimage photographs, text pages): at most 3.0.
// So sure faces score 9 and above, turned or doubtful ones 2 to 6, and groups of 5 windows or
// fewer fall below the threshold of 2 and are not reported.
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
