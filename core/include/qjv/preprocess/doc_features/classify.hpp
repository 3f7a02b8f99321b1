#pragma once
// The first class of a photograph, settled from the evidence gathered on the input.
#include <cstdint>

#include "qjv/preprocess/face/face.hpp"
#include "qjv/preprocess/types.hpp"

namespace qjv {

struct Classification {
  DocumentClass document_class = DocumentClass::Unknown;
  float class_score = 0.0f;
};

// `mrz_score`: the score of the band found on the input with thickness 0.06, or 0 without one.
Classification classify_document(float mrz_score, float red_score, const FaceOrientation& face,
                                 uint32_t input_width, uint32_t input_height);

}  // namespace qjv
