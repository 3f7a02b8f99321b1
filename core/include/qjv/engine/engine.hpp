#pragma once
// The reading engine's interface: one image in, a document kind and its fields out. Runs hold the
// chosen engine through a shared handle so the run task and every image task use one object.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qjv/common/result.hpp"
#include "qjv/engine/engine_errors.hpp"
#include "qjv/preprocess/document_class.hpp"

namespace qjv {

enum class DocType : uint8_t { Passport = 0, Taibaozheng = 1, IdCard = 2, Unrecognized = 3 };

struct EngineResult {
  // (first line, second line) as read; absent when none was found or the kind has no MRZ.
  std::optional<std::pair<std::string, std::string>> mrz_lines;
  // Result-table column keys plus the transient "chinese_name_candidates" and
  // "english_name_visible". No order may be relied on.
  std::unordered_map<std::string, std::string> fields;
  DocType doc_type = DocType::Unrecognized;
};

using EngineOutcome = Result<EngineResult, RecognitionError>;

// A recogniser that reads a crop of a page's name area: the crop's path in; the text read (lines,
// or a model's JSON answer) or an error text out.
using NameCropReader = std::function<Result<std::string>(const std::filesystem::path& crop)>;

class RecognitionEngine {
 public:
  virtual ~RecognitionEngine() = default;
  // Blocks until the image is read; run tasks call it from a worker thread.
  // image_path: the prepared image. source_image_path: the unscrambled copy of the stored image.
  // requested_type: the kind to read the document as, or nullopt to let the engine decide.
  virtual EngineOutcome recognize(const std::string& image_path,
                                  const std::string& source_image_path, DocumentClass class_hint,
                                  std::optional<DocType> requested_type, float class_score) = 0;
  // The engine's own reader of a name crop, asked when the system recogniser's reading does not
  // settle a doubtful name; empty for an engine that reads no crops (the text models).
  virtual NameCropReader name_reader() const { return {}; }
};

using RecognitionEngineHandle = std::shared_ptr<RecognitionEngine>;

// An ONNX Runtime session; the type is defined by the runtime layer in engine/ppocr/, which
// creates the handle with its own deleter (a shared_ptr needs no complete type to destroy).
struct OrtSessionHandle;

struct GuardedSession {
  std::mutex mutex;
  std::shared_ptr<OrtSessionHandle> session;
};

// What one text-model engine has spent so far, for measuring tools, which read it before and after
// an image. A model pass is one run of the detector over an image followed by the recognition of
// the boxes it found; a line reading recognises boxes that no detector run of its own found (MRZ
// rows widened to a whole line). CPU seconds are the process's, spent inside the models' calls.
struct ReadingCounts {
  uint64_t model_passes = 0;
  uint64_t line_readings = 0;
  double detection_cpu_s = 0;
  double recognition_cpu_s = 0;
};

// The counters behind ReadingCounts: atomic, so one engine may be read from several threads.
struct ReadingCounters {
  std::atomic<uint64_t> model_passes{0};
  std::atomic<uint64_t> line_readings{0};
  std::atomic<int64_t> detection_cpu_ns{0};
  std::atomic<int64_t> recognition_cpu_ns{0};

  ReadingCounts snapshot() const {
    return {model_passes.load(), line_readings.load(), 1e-9 * double(detection_cpu_ns.load()),
            1e-9 * double(recognition_cpu_ns.load())};
  }
};

// The text-model engine: the recognition dictionary and the detection and recognition sessions,
// each used under its own mutex. The loader and recognize live in engine/ppocr/; recognize reads
// source_image_path only when the prepared image gives no sound MRZ, and ignores class_score.
class PpOcrEngine final : public RecognitionEngine {
 public:
  EngineOutcome recognize(const std::string& image_path, const std::string& source_image_path,
                          DocumentClass class_hint, std::optional<DocType> requested_type,
                          float class_score) override;

  std::vector<std::string> dictionary;  // entry k - 1 is the text of model class k
  GuardedSession detection;
  GuardedSession recognition;
  ReadingCounters counters;
};

}  // namespace qjv
