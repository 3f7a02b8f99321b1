#pragma once
// The local model as a recognition engine of a run: inference workers over the loaded model,
// wrapped as the local-model recognition engine.
#include <memory>

#include "qjv/engine.hpp"
#include "vlm/local_engine.hpp"

namespace qjv {

// A fresh engine over the loaded model for one run; nullptr when none can be made.
std::shared_ptr<RecognitionEngine> local_recognition_engine(
    const std::shared_ptr<VlmEngine>& loaded);

}  // namespace qjv
