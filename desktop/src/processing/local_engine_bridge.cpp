#include "processing/local_engine_bridge.hpp"

#include "vlm/inference.hpp"
#include "vlm/qwen_engine.hpp"

namespace qjv {

// New workers (and contexts) per run over the one loaded model; they end with the run's engine.
std::shared_ptr<RecognitionEngine> local_recognition_engine(
    const std::shared_ptr<VlmEngine>& loaded) {
  if (!loaded) return nullptr;
  return QwenEngine::over_workers(spawn_inference_workers({loaded}));
}

}  // namespace qjv
