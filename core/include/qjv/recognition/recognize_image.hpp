#pragma once
// Reading one prepared document the way a run does: the engine, the name re-reading, the result
// mapping and the re-classification, and the review decisions taken on the row. Runs keep the
// slots, retries and storing around it.
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "qjv/columns.hpp"
#include "qjv/engine/engine.hpp"

namespace qjv {

struct OutcomeSkipped {};
struct OutcomeFailed {
  std::string message;
};
// A row, no supported document, or a failure with its message.
using RecognitionOutcome = std::variant<ResultRow, OutcomeSkipped, OutcomeFailed>;

struct RecognitionRequest {
  std::shared_ptr<RecognitionEngine> engine;
  std::string prepared_path;
  std::string temporary_path;
  DocumentClass class_hint = DocumentClass::Unknown;
  float class_score = 0.0f;
  std::filesystem::path stored_image;  // its file name is what the row records
  // The system text recogniser, asked first when a doubtful name is read again; empty: none.
  NameCropReader read_name_crop;
};

// True when name_review, field_review or doc_type_review is exactly "1".
bool needs_review(const ResultRow& row);

// A row the escalation engine should look at too: one that needs review, or a passport-like row
// whose MRZ is neither validated nor corroborated.
bool wants_second_opinion(const ResultRow& row);

// One attempt: the engine decides the kind; a row whose numbers contradict that kind is asked
// for once more with the other kind forced. A passport's or permit's Chinese name that the text
// models left flagged, or missing beside an English name, is read again from the name area by
// read_name_crop and replaced by a reading that agrees with the English name. Call with a
// recognition slot held.
RecognitionOutcome recognize_image(const RecognitionRequest& request);

// The name re-reading of one engine answer: on a passport whose Chinese name disagrees with its
// English name, the name area of the prepared image is cut out and read again, by the system
// recogniser first and then by the engine's own reader; apply_name_ocr decides whether a reading
// replaces the name. Today only an engine with a reader of its own (the local model) takes it.
void reread_doubtful_name(const RecognitionRequest& request, EngineResult& result);

}  // namespace qjv
