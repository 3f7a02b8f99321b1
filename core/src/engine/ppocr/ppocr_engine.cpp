// recognize of the text-model engine: decode the prepared image, read its lines, apply the rules.
#include "common/result.hpp"
#include "engine/engine.hpp"
#include "engine/ppocr/text_recognizer.hpp"
#include "engine/rules/document_rules.hpp"
#include "image/codec.hpp"

namespace qjv {

EngineOutcome PpOcrEngine::recognize(const std::string& image_path,
                                     const std::string& /*source_image_path*/,
                                     DocumentClass class_hint,
                                     std::optional<DocType> requested_type, float /*class_score*/) {
  auto rgb = read_image_file(image_path);
  if (!rgb) return fail(RecognitionError::failed(rgb.error()));
  auto lines = ppocr_recognize(*this, *rgb);
  if (!lines) return fail(RecognitionError::failed(lines.error()));
  return rules::apply_document_rules(*lines, class_hint, requested_type);
}

}  // namespace qjv
