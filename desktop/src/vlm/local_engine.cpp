#include "vlm/local_engine.hpp"

namespace qjv {

// No model catalogue is built into this version: an absent manifest.

bool local_model_downloaded(const std::filesystem::path&, const std::string&) {
  return false;
}

void reset_interrupted_downloads(const std::filesystem::path&) {}

}  // namespace qjv
