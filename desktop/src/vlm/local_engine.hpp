#pragma once
// The local vision-language model as the rest of the application sees it: loading a downloaded
// model, and the download state of the catalogue's models.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qjv/common.hpp"
#include "vlm/vlm_engine.hpp"

namespace qjv {

// The built-in text-model engine's id: never loaded as a local model.
inline constexpr const char* kBuiltinEngineId = "ppocr-v6";
// The model that serves as the escalation engine.
inline constexpr const char* kEscalationModelId = "qwen3-vl-2b-q8";

// Loads a downloaded model from the models folder. The error text says why it could not be
// loaded; callers that report a failed load pass it on.
Result<std::shared_ptr<VlmEngine>> load_local_engine(const std::filesystem::path& models_dir,
                                                     const std::string& model_id);

// How the application loads a model: load_local_engine, or a fake in tests.
using LocalEngineLoader = std::function<Result<std::shared_ptr<VlmEngine>>(
    const std::filesystem::path& models_dir, const std::string& model_id)>;

// True when the manifest of the models folder records the model as downloaded.
bool local_model_downloaded(const std::filesystem::path& models_dir, const std::string& model_id);

// Start-up repair: every model left in state Downloading becomes NotDownloaded (each write's
// failure ignored).
void reset_interrupted_downloads(const std::filesystem::path& models_dir);

}  // namespace qjv
