// The text models as the reading benchmarks load them: a prepared model folder, a chosen number
// of threads per operator (0: the application's own), the rest of the settings from the
// environment as at start-up.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "qjv/engine.hpp"

namespace qjv::bench {

// Null, with the reason printed, when the models do not load.
inline std::shared_ptr<PpOcrEngine> load_text_models(const std::filesystem::path& folder,
                                                     int threads) {
  TextModelSettings settings = read_text_model_settings();
  if (threads > 0) settings.session.intra_op_threads = threads;
  auto loaded = load_ppocr_engine(folder, settings);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return nullptr;
  }
  return std::move(loaded).value();
}

}  // namespace qjv::bench
