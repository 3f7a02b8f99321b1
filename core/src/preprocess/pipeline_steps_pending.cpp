// Pass-through stand-ins for pipeline steps whose modules are not written yet (see
// pipeline_steps.hpp). Remove each one together with the commit that defines the real step.
#include "preprocess/pipeline_steps.hpp"

namespace qjv {

cv::Mat orient_page(const cv::Mat& image, const FaceOrientation&) {
  return image;
}

cv::Mat half_page_split(const cv::Mat& image, std::optional<uint32_t>) {
  return image;
}

cv::Mat card_crop(const cv::Mat& image, DocumentClass) {
  return image;
}
cv::Mat face_anchored_trim(const cv::Mat& image) {
  return image;
}

}  // namespace qjv
