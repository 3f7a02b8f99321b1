#pragma once
// The local model as a recognition engine: it asks the model about the document (its kind, its
// fields, its MRZ on the prepared and on the source image, and the name again when it disagrees
// with the English name) and turns the answers into an engine result.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qjv/engine.hpp"
#include "qjv/project.hpp"
#include "vlm/inference.hpp"
#include "vlm/text_lines.hpp"

namespace qjv {

// One question about one image, answered by the local model (the inference workers, or a fake).
using InferenceAsk =
    std::function<InferenceAnswer(const std::string& image_path, const std::string& prompt)>;

class QwenEngine final : public RecognitionEngine {
 public:
  // `read_lines`: the system text recogniser that re-reads names first.
  explicit QwenEngine(
      InferenceAsk ask,
      TextLineReader read_lines = [](const auto& p) { return tesseract_read_lines(p); });
  // Over the workers of a run: copies of the engine share them.
  static std::shared_ptr<QwenEngine> over_workers(InferenceClient client);

  EngineOutcome recognize(const std::string& image_path, const std::string& source_image_path,
                          DocumentClass class_hint, std::optional<DocType> requested_type,
                          float class_score) override;

 private:
  EngineOutcome passport(const std::string& image_path, const std::string& source_image_path);
  EngineOutcome taibaozheng(const std::string& image_path);
  void reread_name(const std::string& image_path, ResultRow& fields);

  InferenceAsk ask_;
  TextLineReader read_lines_;
};

}  // namespace qjv
