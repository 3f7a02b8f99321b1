#include "vlm/local_engine.hpp"

namespace qjv {

// No local-model engine is built into this version: an absent manifest and no loadable model.

Result<std::shared_ptr<VlmEngine>> load_local_engine(const std::filesystem::path&,
                                                     const std::string&) {
  return fail("not loaded");
}

bool local_model_downloaded(const std::filesystem::path&, const std::string&) {
  return false;
}

void reset_interrupted_downloads(const std::filesystem::path&) {}

}  // namespace qjv
