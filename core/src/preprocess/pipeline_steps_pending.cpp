// Pass-through stand-ins for pipeline steps whose modules are not written yet (see
// pipeline_steps.hpp). Remove each one together with the commit that defines the real step.
#include "preprocess/pipeline_steps.hpp"

namespace qjv {

cv::Mat orient_page(const cv::Mat& image, const FaceOrientation&) {
  return image;
}
cv::Mat deskew_page(const cv::Mat& image, float, float) {
  return image;
}
cv::Mat split_spread(const cv::Mat& image) {
  return image;
}

cv::Mat crop_to_content(const cv::Mat& image) {
  return image;
}
cv::Mat limit_max_side(const cv::Mat& image, uint32_t) {
  return image;
}
cv::Mat smooth_bilateral(const cv::Mat& image, uint8_t, float, float) {
  return image;
}
cv::Mat correct_illumination(const cv::Mat& image) {
  return image;
}
cv::Mat equalize_luma(const cv::Mat& image, double, uint64_t) {
  return image;
}
cv::Mat sharpen_luma(const cv::Mat& image, float, float) {
  return image;
}
cv::Mat compress_highlight_tones(const cv::Mat& image, uint8_t, uint8_t) {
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
