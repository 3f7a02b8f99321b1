#include <opencv2/objdetect.hpp>

#include "preprocess/face/face_detector.hpp"

namespace qjv {

// Calibration of the score scale, measured with tools/bench/calibrate_face. The frontal LBP cascade
// `lbpcascade_frontalface` at pyramid step 1.1 and minimum size 40 groups the windows that accept a
// face; the size of a group is its evidence, and score = windows / 1.6. (It replaced the Haar
// cascade `haarcascade_frontalface_alt2`, scored windows / 3, which took nearly three times as long
// for the same decisions; 1.6 keeps the median LFW face where it was.)
//   - the public-domain astronaut portrait at 512, 400 and 300 px: 9.4 to 18.1 upright, at most
//     3.75 upside down, nothing turned a quarter; each of the four turns gives the right side. At
//     200 px the face is at the minimum size and is not found (no side, weak);
//   - the 100 faces of skimage's LFW subset on a page at 60 and 100 px: upright p5 2.5, p25 8.8,
//     median 13.8, p75 19.4; turned a quarter or half turn at most 4.4; the upright side is decided
//     for 167 of 200;
//   - generated pages (clean scans): upright 8.1 to 11.9, nothing in the other turns; 48 generated
//     12 MP photographs, every degradation, quarter turns drawn: the right side for 30, none for
//     18, never a wrong one (the Haar cascade: the same counts); 24 turned pages: 21 right, 3 none;
//   - without faces (LFW non-face patches, 18 skimage photographs, text pages): at most 5.0.
// So sure faces score 9 and above, turned or doubtful ones 2 to 6, and groups of 3 windows or
// fewer fall below the threshold of 2 and are not reported.
double cascade_face_score(int neighbours) {
  return static_cast<double>(neighbours) / 1.6;
}

namespace {

constexpr double kPyramidStep = 1.1;
// Groups with fewer windows than this score below kFaceScoreThreshold and are not reported.
constexpr int kMinNeighbours = 3;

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
