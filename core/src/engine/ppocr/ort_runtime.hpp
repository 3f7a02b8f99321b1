#pragma once
// ONNX Runtime opened at run time from a library file, its sessions and their outputs. Every
// handle releases what it owns; every failure, including a model that breaks the contract its
// caller expects, comes back as an error text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "engine/engine.hpp"
#include "engine/ppocr/session_options.hpp"

struct OrtApi;
struct OrtEnv;
struct OrtSession;
struct OrtValue;

namespace qjv {

// The C API version this code is written against.
inline constexpr uint32_t kOrtApiVersion = 29;

// Threads inside one operator when the options leave the count at 0. The runtime's own default
// counts physical cores from the processor's topology leaves, which virtual machines often leave
// blank: it then ran the text models on one thread of eight. A page's passes are small (a
// 960-pixel detector input, lines 48 rows high). On eight processors shared with other work, as
// a run shares them with the preprocessing of its next images and OpenCV's pool, two threads
// read the bench's real pages 1.5 to 2 times as fast as one for 3 to 6 % more processor time;
// four and eight cost 25 to 60 % more and were slower than two (bench_desktop_reading
// --threads). So a quarter of the processors, at least two and at most four.
inline constexpr int kMinIntraOpThreads = 2;
inline constexpr int kMaxIntraOpThreads = 4;

// The intra-op pool size: `requested` when above 0, else a quarter of `processors` (those the
// process may run on), within kMinIntraOpThreads..kMaxIntraOpThreads and never above
// `processors` (at least 1).
int intra_op_thread_count(int requested, int processors);

// The processors this process may run on (its affinity mask), at least 1.
int usable_processors();

// A loaded runtime: the library (never unloaded: the runtime keeps process-wide state) and one
// environment. Shared by every session made from it.
struct OrtRuntime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  std::string library;
  std::string version;

  OrtRuntime() = default;
  OrtRuntime(const OrtRuntime&) = delete;
  OrtRuntime& operator=(const OrtRuntime&) = delete;
  ~OrtRuntime();
};

Result<std::shared_ptr<OrtRuntime>> load_ort_runtime(const std::filesystem::path& library);

// One session over one model file. Declared in engine/engine.hpp, defined here.
struct OrtSessionHandle {
  std::shared_ptr<OrtRuntime> runtime;
  OrtSession* session = nullptr;
  std::string label;  // the model's file name, for messages
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;

  OrtSessionHandle() = default;
  OrtSessionHandle(const OrtSessionHandle&) = delete;
  OrtSessionHandle& operator=(const OrtSessionHandle&) = delete;
  ~OrtSessionHandle();

  bool has_input(const std::string& name) const;
  bool has_output(const std::string& name) const;
};

Result<std::shared_ptr<OrtSessionHandle>> create_ort_session(std::shared_ptr<OrtRuntime> runtime,
                                                             const std::filesystem::path& model,
                                                             const SessionOptions& options);

// A float tensor returned by a run; the runtime's buffer lives as long as this object.
class OrtOutput {
 public:
  OrtOutput(const OrtApi* api, OrtValue* value, std::vector<int64_t> shape, const float* data,
            size_t count);
  OrtOutput(OrtOutput&& other) noexcept;
  OrtOutput& operator=(OrtOutput&& other) noexcept;
  OrtOutput(const OrtOutput&) = delete;
  ~OrtOutput();

  const std::vector<int64_t>& shape() const { return shape_; }
  std::span<const float> values() const { return {data_, count_}; }

 private:
  const OrtApi* api_;
  OrtValue* value_;
  std::vector<int64_t> shape_;
  const float* data_;
  size_t count_;
};

// Runs the session with one float input and takes one output by name. The caller serialises runs
// of one session. Fails with the runtime's own text, or with a contract text when the model has
// no such input or output or the output is not a float tensor.
Result<OrtOutput> run_ort_session(OrtSessionHandle& session, const std::string& input_name,
                                  std::span<const int64_t> shape, std::span<float> data,
                                  const std::string& output_name);

}  // namespace qjv
