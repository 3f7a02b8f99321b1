#pragma once
// The only place where a run calls an engine: one attempt with an optional re-classification,
// and retries in the run's recognition slot.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "processing/task_slots.hpp"
#include "qjv/engine.hpp"
#include "qjv/project.hpp"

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
};

// True when name_review, field_review or doc_type_review is exactly "1".
bool needs_review(const ResultRow& row);

// One attempt: the engine decides the kind; a row whose numbers contradict that kind is asked
// for once more with the other kind forced. Call with a recognition slot held.
RecognitionOutcome recognize_image(const RecognitionRequest& request);

// Up to three attempts of recognize_image, each in a slot of `slots`; `done` gets the first
// outcome that is not a failure, or the last failure. An exception out of the engine ends the
// chain through `died` instead (the slot is returned first).
void recognize_in_slot(RecognitionRequest request, std::shared_ptr<TaskSlots> slots,
                       std::function<void(RecognitionOutcome)> done,
                       std::function<void(std::string)> died);

}  // namespace qjv
