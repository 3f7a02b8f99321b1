/*
 * Opens the ONNX Runtime from a shared library at run time and drives it through its C API table.
 * Control runs from load_ort_runtime, which yields the api table and an environment, through
 * create_ort_session, which configures and opens a model on them, to run_ort_session, which wraps
 * the caller's floats as a tensor and returns one output. Sessions hold a shared pointer to their
 * runtime, so the environment outlives them. API calls report failure through a status, which
 * take_error turns into text; an empty text means success, and callers stop at the first that is
 * not.
 */
#include "engine/ppocr/ort_runtime.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <onnxruntime_c_api.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

namespace qjv {
namespace {

// Takes the status's message and releases it; empty when the call succeeded.
std::string take_error(const OrtApi* api, OrtStatus* status) {
  if (status == nullptr) return {};
  // The text belongs to the status, so it is copied before the status is released.
  std::string message = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  // A failure must never yield an empty string, which callers read as success.
  return message.empty() ? std::string("ONNX Runtime reported an error without a message")
                         : message;
}

// Owner of one C API object for a scope. The address of `ptr` is handed to the creating call as
// its out parameter, and the early returns then release whatever was made. The release function
// comes from the api table, known only at run time, so it is stored as a value. Setting `ptr` to
// null gives up ownership.
template <typename T, typename Release>
struct OrtPtr {
  T* ptr = nullptr;
  Release release;
  explicit OrtPtr(Release r) : release(r) {}
  OrtPtr(const OrtPtr&) = delete;
  OrtPtr& operator=(const OrtPtr&) = delete;
  ~OrtPtr() {
    if (ptr) release(ptr);
  }
};

GraphOptimizationLevel ort_level(GraphOptimization level) {
  switch (level) {
    case GraphOptimization::Disabled:
      return ORT_DISABLE_ALL;
    case GraphOptimization::Basic:
      return ORT_ENABLE_BASIC;
    case GraphOptimization::Extended:
      return ORT_ENABLE_EXTENDED;
    // Leaves the switch for the return below, so a value outside the enumeration also gets full
    // optimisation.
    case GraphOptimization::All:
      break;
  }
  return ORT_ENABLE_ALL;
}

// Asks the session for its input or output names in index order. The default allocator belongs to
// the runtime and is not released here.
Result<std::vector<std::string>> io_names(const OrtApi* api, const OrtSession* session,
                                          bool inputs) {
  OrtAllocator* alloc = nullptr;
  if (auto e = take_error(api, api->GetAllocatorWithDefaultOptions(&alloc)); !e.empty())
    return fail(e);
  size_t n = 0;
  auto e = take_error(api, inputs ? api->SessionGetInputCount(session, &n)
                                  : api->SessionGetOutputCount(session, &n));
  if (!e.empty()) return fail(e);
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    char* name = nullptr;
    e = take_error(api, inputs ? api->SessionGetInputName(session, i, alloc, &name)
                               : api->SessionGetOutputName(session, i, alloc, &name));
    if (!e.empty()) return fail(e);
    names.emplace_back(name ? name : "");
    // The name was allocated by the runtime, so it goes back through the same allocator once
    // copied.
    if (name) alloc->Free(alloc, name);
  }
  return names;
}

}  // namespace

// A requested count is taken as it is, even above `processors`. Otherwise 8 processors give 8 / 4
// = 2, 32 give 8, cut to 4, and 1 gives 0, raised to 2 and then held to the 1 there is. The outer
// maximum keeps a count of 0 processors from giving 0 threads.
int intra_op_thread_count(int requested, int processors) {
  if (requested > 0) return requested;
  const int quarter = std::clamp(processors / 4, kMinIntraOpThreads, kMaxIntraOpThreads);
  return std::max(std::min(quarter, processors), 1);
}

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. When the mask cannot be read, one processor is assumed.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

OrtRuntime::~OrtRuntime() {
  if (env) api->ReleaseEnv(env);
}

Result<std::shared_ptr<OrtRuntime>> load_ort_runtime(const std::filesystem::path& library) {
  const std::string path = library.string();
  std::error_code ec;
  // The overload with an error code does not throw: a path that cannot be examined counts as
  // absent.
  if (!std::filesystem::is_regular_file(library, ec))
    return fail(fmt::format("the ONNX Runtime library {} does not exist", path));
  // RTLD_NODELETE: the runtime starts threads and keeps static state; unloading it is unsafe.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    // dlerror may return null, which must not reach the formatter as a string.
    const char* why = dlerror();
    return fail(fmt::format("cannot load the ONNX Runtime library {}: {}", path,
                            why ? why : "unknown error"));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* base = get_base ? get_base() : nullptr;
  if (!base) {
    dlclose(handle);
    return fail(fmt::format("{} is not an ONNX Runtime library (no OrtGetApiBase)", path));
  }
  auto runtime = std::make_shared<OrtRuntime>();
  runtime->library = path;
  runtime->version = base->GetVersionString ? base->GetVersionString() : "";
  // GetApi returns null when the library is too old to serve the requested version; that is tested
  // below, before the table's first use.
  runtime->api = base->GetApi(kOrtApiVersion);
  dlclose(handle);  // the handle stays resident (RTLD_NODELETE); the api table stays valid
  if (!runtime->api) {
    return fail(
        fmt::format("the ONNX Runtime library {} (version {}) does not serve C API "
                    "version {}",
                    path, runtime->version.empty() ? "unknown" : runtime->version, kOrtApiVersion));
  }
  if (auto e = take_error(runtime->api,
                          runtime->api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "qjv", &runtime->env));
      !e.empty()) {
    // Keeps the destructor from releasing an environment that was not created.
    runtime->env = nullptr;
    return fail(e);
  }
  return runtime;
}

// The body runs before the members are destroyed, so `runtime` and its environment are still alive
// when the session is released.
OrtSessionHandle::~OrtSessionHandle() {
  if (session) runtime->api->ReleaseSession(session);
}

bool OrtSessionHandle::has_input(const std::string& name) const {
  return std::find(inputs.begin(), inputs.end(), name) != inputs.end();
}

bool OrtSessionHandle::has_output(const std::string& name) const {
  return std::find(outputs.begin(), outputs.end(), name) != outputs.end();
}

Result<std::shared_ptr<OrtSessionHandle>> create_ort_session(std::shared_ptr<OrtRuntime> runtime,
                                                             const std::filesystem::path& model,
                                                             const SessionOptions& options) {
  const OrtApi* api = runtime->api;
  OrtPtr<OrtSessionOptions, void (*)(OrtSessionOptions*)> opts(api->ReleaseSessionOptions);
  if (auto e = take_error(api, api->CreateSessionOptions(&opts.ptr)); !e.empty()) return fail(e);
  // Holds the first error of the chain below: each later step runs only while it is empty, and one
  // check at the end reports it.
  std::string e;
  if (e.empty()) {
    const int threads = intra_op_thread_count(options.intra_op_threads, usable_processors());
    e = take_error(api, api->SetIntraOpNumThreads(opts.ptr, threads));
  }
  // Operators run one after another, so parallel work happens only inside an operator, on the
  // intra-op pool.
  if (e.empty()) e = take_error(api, api->SetInterOpNumThreads(opts.ptr, 1));
  if (e.empty()) e = take_error(api, api->SetSessionExecutionMode(opts.ptr, ORT_SEQUENTIAL));
  if (e.empty())
    e = take_error(
        api, api->SetSessionGraphOptimizationLevel(opts.ptr, ort_level(options.optimization)));
  if (e.empty())
    e = take_error(api, api->AddSessionConfigEntry(opts.ptr, "session.intra_op.allow_spinning",
                                                   options.allow_spinning ? "1" : "0"));
  if (e.empty())
    e = take_error(api, api->AddSessionConfigEntry(opts.ptr, "session.inter_op.allow_spinning",
                                                   options.allow_spinning ? "1" : "0"));
  // With spinning off or a duration of 0 or less, no entry is set and the runtime keeps its own
  // default.
  if (e.empty() && options.allow_spinning && options.spin_duration_us > 0) {
    const std::string us = std::to_string(options.spin_duration_us);
    e = take_error(
        api, api->AddSessionConfigEntry(opts.ptr, "session.intra_op.spin_duration_us", us.c_str()));
  }
  // The model's stem is added so that sessions sharing a prefix get separate profiles: prefix
  // "run_" and model "det.onnx" give "run_det".
  const std::string profile = options.profile_prefix + model.stem().string();
  if (e.empty() && !options.profile_prefix.empty())
    e = take_error(api, api->EnableProfiling(opts.ptr, profile.c_str()));
  if (!e.empty()) return fail(e);

  auto handle = std::make_shared<OrtSessionHandle>();
  // Set before the session exists, because the handle's destructor reaches the api through it; the
  // failures after CreateSession rely on that destructor to release the session.
  handle->runtime = runtime;
  handle->label = model.filename().string();
  e = take_error(api, api->CreateSession(runtime->env, model.c_str(), opts.ptr, &handle->session));
  if (!e.empty()) {
    handle->session = nullptr;
    return fail(e);
  }
  auto inputs = io_names(api, handle->session, true);
  if (!inputs) return fail(inputs.error());
  auto outputs = io_names(api, handle->session, false);
  if (!outputs) return fail(outputs.error());
  handle->inputs = std::move(*inputs);
  handle->outputs = std::move(*outputs);
  return handle;
}

// Takes ownership of `value`; `data` points into its buffer and is not released separately.
OrtOutput::OrtOutput(const OrtApi* api, OrtValue* value, std::vector<int64_t> shape,
                     const float* data, size_t count)
    : api_(api), value_(value), shape_(std::move(shape)), data_(data), count_(count) {}

OrtOutput::OrtOutput(OrtOutput&& other) noexcept
    : api_(other.api_),
      value_(other.value_),
      shape_(std::move(other.shape_)),
      data_(other.data_),
      count_(other.count_) {
  // The source gives up the value, so it is released once, and its values() becomes an empty span.
  other.value_ = nullptr;
  other.data_ = nullptr;
  other.count_ = 0;
}

OrtOutput& OrtOutput::operator=(OrtOutput&& other) noexcept {
  // Without this test, assigning an object to itself would release the value it goes on holding.
  if (this != &other) {
    if (value_) api_->ReleaseValue(value_);
    api_ = other.api_;
    value_ = other.value_;
    shape_ = std::move(other.shape_);
    data_ = other.data_;
    count_ = other.count_;
    other.value_ = nullptr;
    other.data_ = nullptr;
    other.count_ = 0;
  }
  return *this;
}

OrtOutput::~OrtOutput() {
  if (value_) api_->ReleaseValue(value_);
}

Result<OrtOutput> run_ort_session(OrtSessionHandle& session, const std::string& input_name,
                                  std::span<const int64_t> shape, std::span<float> data,
                                  const std::string& output_name) {
  const OrtApi* api = session.runtime->api;
  // Names are checked first so that a wrong model is reported by its label and the missing name.
  if (!session.has_input(input_name))
    return fail(fmt::format("{} does not meet the model contract: no input named \"{}\"",
                            session.label, input_name));
  if (!session.has_output(output_name))
    return fail(fmt::format("{} does not meet the model contract: no output named \"{}\"",
                            session.label, output_name));

  OrtPtr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> memory(api->ReleaseMemoryInfo);
  if (auto e = take_error(
          api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory.ptr));
      !e.empty())
    return fail(e);
  OrtPtr<OrtValue, void (*)(OrtValue*)> input(api->ReleaseValue);
  // The tensor uses the caller's buffer without copying it, so `data` must stay alive and
  // unchanged until Run returns. The shape must fit it: 1 x 3 x 2 x 2 needs 12 floats, 48 bytes.
  if (auto e = take_error(api, api->CreateTensorWithDataAsOrtValue(
                                   memory.ptr, data.data(), data.size_bytes(), shape.data(),
                                   shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input.ptr));
      !e.empty())
    return fail(e);

  const char* in_names[] = {input_name.c_str()};
  const char* out_names[] = {output_name.c_str()};
  const OrtValue* inputs[] = {input.ptr};
  // Passed to Run as null, which makes the runtime allocate the output itself.
  OrtPtr<OrtValue, void (*)(OrtValue*)> output(api->ReleaseValue);
  if (auto e = take_error(
          api, api->Run(session.session, nullptr, in_names, inputs, 1, out_names, 1, &output.ptr));
      !e.empty())
    return fail(e);

  int is_tensor = 0;
  if (auto e = take_error(api, api->IsTensor(output.ptr, &is_tensor)); !e.empty()) return fail(e);
  if (!is_tensor)
    return fail(fmt::format("{} does not meet the model contract: output \"{}\" is not a tensor",
                            session.label, output_name));
  OrtPtr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> info(
      api->ReleaseTensorTypeAndShapeInfo);
  if (auto e = take_error(api, api->GetTensorTypeAndShape(output.ptr, &info.ptr)); !e.empty())
    return fail(e);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  size_t rank = 0, count = 0;
  std::string e = take_error(api, api->GetTensorElementType(info.ptr, &type));
  if (e.empty()) e = take_error(api, api->GetDimensionsCount(info.ptr, &rank));
  // If a call above failed, rank is still 0 and this is empty. A scalar also has rank 0: its
  // dimensions are not asked for, and its element count is 1.
  std::vector<int64_t> dims(rank);
  if (e.empty() && rank > 0) e = take_error(api, api->GetDimensions(info.ptr, dims.data(), rank));
  if (e.empty()) e = take_error(api, api->GetTensorShapeElementCount(info.ptr, &count));
  if (!e.empty()) return fail(e);
  // Must precede the cast to float below, which would otherwise misread another element type.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return fail(fmt::format(
        "{} does not meet the model contract: output \"{}\" is not a 32-bit float tensor",
        session.label, output_name));
  void* raw = nullptr;
  // An output with no elements is valid: `raw` stays null and the result is an empty span.
  if (count > 0) {
    if (auto err = take_error(api, api->GetTensorMutableData(output.ptr, &raw)); !err.empty())
      return fail(err);
  }
  OrtValue* value = output.ptr;
  // Ownership passes to the returned OrtOutput; left set, `output` would release the buffer on
  // return and `raw` would dangle. It comes after the last failure, so the returns above still
  // release the value.
  output.ptr = nullptr;
  return OrtOutput(api, value, std::move(dims), static_cast<const float*>(raw), count);
}

}  // namespace qjv
