/*
 * Loads a language model with its vision projector and works out how many threads to give it.
 * load_local_engine turns a catalogue id into two file paths and passes them to create_vlm_engine,
 * which starts the shared backend before touching either file. The resulting engine owns the
 * model, the projector and a backend handle, and its destructor releases them in that dependency
 * order.
 */
#include "vlm/vlm_engine.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "qjv/text.hpp"
#include "vlm/local_engine.hpp"

namespace qjv {

// Ties the library's start and shutdown to one object's lifetime. Share it through the handle and
// do not copy it: a copy's destructor would shut the backend down a second time.
struct LlmBackend {
  LlmBackend() { llama_backend_init(); }
  ~LlmBackend() { llama_backend_free(); }
};

namespace {

// The library's chatter (tensor lists, timings) would bury the application's own lines; only its
// errors are passed on.
void quiet_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

std::atomic<bool> g_backend_initialised{false};

// Layers asked to be offloaded; the CPU build has no device to take them.
constexpr int kGpuLayers = 99;

}  // namespace

// The body runs once per process and its outcome is kept: later calls return the same slot, or the
// same error if the slot stayed empty.
Result<LlmBackendHandle> init_llm_backend() {
  static std::once_flag once;
  static LlmBackendHandle slot;
  static std::string error;
  std::call_once(once, [] {
    bool expected = false;
    if (!g_backend_initialised.compare_exchange_strong(expected, true)) {
      error = "backend init: already initialised";
      return;
    }
    // Installed before the backend is created, so its start-up messages are filtered too.
    llama_log_set(quiet_log, nullptr);
    mtmd_helper_log_set(quiet_log, nullptr);
    // Never released: the slot holds it for the life of the process, so the library's state
    // outlives every engine and context.
    slot = std::make_shared<const LlmBackend>();
  });
  if (!slot) return fail(error);
  return slot;
}

// The projector context was created against the model, so it goes first; the backend handle is
// dropped last because both frees still need the library.
VlmEngine::~VlmEngine() {
  chat_template.reset();
  if (mtmd != nullptr) mtmd_free(mtmd);
  if (model != nullptr) llama_model_free(model);
  backend.reset();
}

// Until the engine object exists, model and projector are raw pointers, so each failure after the
// model load must free the model by hand. From then on the engine's destructor does it.
Result<std::shared_ptr<VlmEngine>, InferenceError> create_vlm_engine(
    const std::filesystem::path& model_path, const std::filesystem::path& projector_path,
    int vision_threads) {
  auto backend = init_llm_backend();
  if (!backend) return fail(InferenceError::api(backend.error()));

  const std::string model_file = model_path.string();
  // An embedded NUL would cut the path short at c_str() and name a different file.
  if (!unicode::is_valid_utf8(model_file) || model_file.find('\0') != std::string::npos)
    return fail(InferenceError::api("model load: invalid model path encoding"));
  auto params = llama_model_default_params();
  params.n_gpu_layers = kGpuLayers;
  llama_model* model = llama_model_load_from_file(model_file.c_str(), params);
  if (model == nullptr)
    return fail(InferenceError::api(fmt::format("model load: cannot load {}", model_file)));

  const std::string projector_file = projector_path.string();
  if (!unicode::is_valid_utf8(projector_file) || projector_file.find('\0') != std::string::npos) {
    llama_model_free(model);
    return fail(InferenceError::api("invalid mmproj path encoding"));
  }
  auto mparams = mtmd_context_params_default();
  mparams.use_gpu = true;
  mparams.print_timings = false;
  // Zero or a negative count means measure now; the figure is not updated later when the machine's
  // load changes.
  mparams.n_threads = vision_threads > 0 ? vision_threads : free_cpu_cores();
  mtmd_context* mtmd = mtmd_init_from_file(projector_file.c_str(), model, mparams);
  if (mtmd == nullptr) {
    llama_model_free(model);
    return fail(InferenceError::api(fmt::format("mmproj init: cannot load {}", projector_file)));
  }

  auto engine = std::make_shared<VlmEngine>();
  engine->model = model;
  engine->mtmd = mtmd;
  engine->backend = std::move(backend).value();
  engine->vision_threads = mparams.n_threads;
  // A model without a template leaves chat_template unset.
  if (const char* tmpl = llama_model_chat_template(model, nullptr)) engine->chat_template = tmpl;
  return engine;
}

Result<std::shared_ptr<VlmEngine>> load_local_engine(const std::filesystem::path& models_dir,
                                                     const std::string& model_id) {
  const auto descriptor = find_model_descriptor(model_id);
  if (!descriptor) return fail("not a loadable model");
  if (model_status(models_dir, model_id) != ModelStatus::downloaded()) {
    return fail("model not downloaded");
  }
  const auto& files = descriptor->files;
  // The two files are told apart by name alone: the first containing "mmproj" is the projector,
  // the first without it is the model. Both must be present.
  const auto is_projector = [](const ModelFile& f) {
    return f.file_name.find("mmproj") != std::string::npos;
  };
  const auto model_file = std::find_if_not(files.begin(), files.end(), is_projector);
  const auto projector_file = std::find_if(files.begin(), files.end(), is_projector);
  if (model_file == files.end() || projector_file == files.end())
    return fail("model files incomplete");

  auto engine = create_vlm_engine(join_model_path(models_dir, model_id, model_file->file_name),
                                  join_model_path(models_dir, model_id, projector_file->file_name));
  if (!engine) {
    const std::string reason = engine.error().display();
    std::fprintf(stderr, "failed to load local model %s: %s\n", model_id.c_str(), reason.c_str());
    return fail(reason);
  }
  // Set here because create_vlm_engine sees only paths, not the catalogue id.
  engine.value()->id = model_id;
  return std::shared_ptr<VlmEngine>(std::move(engine).value());
}

int free_cpu_cores() {
  cpu_set_t set;
  int cores = 0;
  // The affinity mask counts just the cores this process may run on. If it cannot be read, the
  // hardware count stands in, raised to 1 when that is unknown.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  // The kernel's count of runnable threads at this instant (the 4th field of /proc/loadavg,
  // "running/total"), minus the reader itself. Sampled a few times and the median taken: one
  // reading catches passing bursts. The averaged loads would count this process's own work of
  // the last minute.
  constexpr int kSamples = 5;
  constexpr auto kSampleGap = std::chrono::milliseconds(2);
  std::vector<int> busy;
  for (int i = 0; i < kSamples; ++i) {
    std::ifstream in("/proc/loadavg");
    double a, b, c;
    int running = 0, total = 0;
    char slash = 0;
    // A line starting "0.50 0.40 0.30 3/812" gives running 3 and stores 2. A sample that does not
    // parse is skipped.
    if (in >> a >> b >> c >> running >> slash >> total && slash == '/')
      busy.push_back(std::max(running - 1, 0));
    if (i + 1 < kSamples) std::this_thread::sleep_for(kSampleGap);
  }
  // With no usable sample, the cores are all taken to be free.
  if (busy.empty()) return cores;
  std::sort(busy.begin(), busy.end());
  // With 8 cores and sorted samples 1 2 2 3 9 the median is 2, leaving 6; the burst of 9 has no
  // effect. With 4 cores and a median of 10 the result is raised to 1.
  return std::clamp(cores - busy[busy.size() / 2], 1, cores);
}

}  // namespace qjv
