#pragma once
// The local vision-language model as the rest of the application sees it: loading a downloaded
// model of the catalogue (qjv/local_model.hpp holds the catalogue and the download states).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qjv/common.hpp"
#include "qjv/local_model.hpp"
#include "vlm/vlm_engine.hpp"

namespace qjv {

// Loads a downloaded model from the models folder. The error text says why it could not be
// loaded; callers that report a failed load pass it on.
Result<std::shared_ptr<VlmEngine>> load_local_engine(const std::filesystem::path& models_dir,
                                                     const std::string& model_id);

// How the application loads a model: load_local_engine, or a fake in tests.
using LocalEngineLoader = std::function<Result<std::shared_ptr<VlmEngine>>(
    const std::filesystem::path& models_dir, const std::string& model_id)>;

}  // namespace qjv
