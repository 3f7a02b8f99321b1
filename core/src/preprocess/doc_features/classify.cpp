#include "preprocess/doc_features/classify.hpp"

namespace qjv {

Classification classify_document(float mrz_score, float red_score, const FaceOrientation& face,
                                 uint32_t input_width, uint32_t input_height) {
  const float r = static_cast<float>(input_height) / static_cast<float>(input_width);
  if (mrz_score >= 0.35f) return {DocumentClass::TaiwanPassport, mrz_score};
  if (red_score >= 0.3f && r <= 0.85f) return {DocumentClass::TaibaoZheng, red_score};
  if (!face.side || face.weak) return {DocumentClass::Unknown, 0.0f};
  // A clear upright face on a landscape card without MRZ: most likely a permit photographed
  // without a readable red bar.
  if (mrz_score < 0.2f && r <= 0.8f) return {DocumentClass::TaibaoZheng, 0.2f};
  return {DocumentClass::Unknown, 0.0f};
}

}  // namespace qjv
