#include "processing/local_engine_bridge.hpp"

namespace qjv {

// No local-model recognition engine is built into this version: runs read with the text models.
std::shared_ptr<RecognitionEngine> local_recognition_engine(const std::shared_ptr<VlmEngine>&) {
  return nullptr;
}

}  // namespace qjv
