#pragma once
// Where a run calls an engine: recognize_image (qjv/recognition.hpp) in the run's recognition
// slot, with retries.
#include <functional>
#include <memory>
#include <string>

#include "processing/task_slots.hpp"
#include "qjv/recognition.hpp"

namespace qjv {

// Up to three attempts of recognize_image, each in a slot of `slots`; `done` gets the first
// outcome that is not a failure, or the last failure. An exception out of the engine ends the
// chain through `died` instead (the slot is returned first).
void recognize_in_slot(RecognitionRequest request, std::shared_ptr<TaskSlots> slots,
                       std::function<void(RecognitionOutcome)> done,
                       std::function<void(std::string)> died);

}  // namespace qjv
