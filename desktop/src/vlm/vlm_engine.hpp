#pragma once
// The local vision-language model loaded in-process through llama.cpp and mtmd: the process-wide
// backend, and the engine record shared by the application state and the inference workers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qjv/common.hpp"
#include "qjv/engine.hpp"
#include "vlm/inference_error.hpp"

struct llama_model;
struct mtmd_context;

namespace qjv {

// Holding one keeps llama.cpp's process-wide state initialised.
struct LlmBackend;
using LlmBackendHandle = std::shared_ptr<const LlmBackend>;

// Initialises the backend on the first call; every call returns a holder of the same backend.
// Fails with "backend init: {}" when the library was initialised by other means.
Result<LlmBackendHandle> init_llm_backend();

class VlmEngine {
 public:
  VlmEngine() = default;
  VlmEngine(const VlmEngine&) = delete;
  VlmEngine& operator=(const VlmEngine&) = delete;
  ~VlmEngine();

  const std::string& model_id() const { return id; }

  mtmd_context* mtmd = nullptr;
  llama_model* model = nullptr;
  LlmBackendHandle backend;
  // Held by a worker for a whole request. `poisoned` (guarded by it) is set when a holder ended
  // abnormally; every later request is then refused.
  std::mutex lock;
  bool poisoned = false;
  std::optional<std::string> chat_template;
  std::string id;
  // Threads of the projector's image encoder, fixed when the projector is loaded.
  int vision_threads = 1;
  // Images evaluated by the workers (questions answered from the cached image not counted).
  std::atomic<uint64_t> image_evaluations{0};
};

// Loads the language model and its vision projector. Errors are InferenceError Api with
// "model load: {}", "invalid mmproj path encoding" or "mmproj init: {}" (or the backend's).
// `vision_threads`: fixed for measurements; 0 = the free cores when loading.
Result<std::shared_ptr<VlmEngine>, InferenceError> create_vlm_engine(
    const std::filesystem::path& model_path, const std::filesystem::path& projector_path,
    int vision_threads = 0);

// Cores not busy with other work right now (at least 1): the thread count of every model
// computation. More threads than free cores makes llama.cpp's spinning workers fight the
// machine's other work, and generation many times slower.
int free_cpu_cores();

}  // namespace qjv
