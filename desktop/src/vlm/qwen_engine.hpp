#pragma once
// The local model as a recognition engine: it asks the model about the document (its kind, its
// fields, its MRZ on the prepared and on the source image) and turns the answers into an engine
// result; it also reads a crop of the name area when a run re-reads a doubtful name.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qjv/engine.hpp"
#include "qjv/project.hpp"
#include "vlm/inference.hpp"

namespace qjv {

// One question about one image, answered by the local model (the inference workers, or a fake).
using InferenceAsk =
    std::function<InferenceAnswer(const std::string& image_path, const std::string& prompt)>;

class QwenEngine final : public RecognitionEngine {
 public:
  explicit QwenEngine(InferenceAsk ask);
  // Over the workers of a run: copies of the engine share them.
  static std::shared_ptr<QwenEngine> over_workers(InferenceClient client);

  EngineOutcome recognize(const std::string& image_path, const std::string& source_image_path,
                          DocumentClass class_hint, std::optional<DocType> requested_type,
                          float class_score) override;
  // Asks the model for the name on the crop.
  NameCropReader name_reader() const override;

 private:
  EngineOutcome passport(const std::string& image_path, const std::string& source_image_path);
  EngineOutcome taibaozheng(const std::string& image_path);

  InferenceAsk ask_;
};

}  // namespace qjv
