/*
 * Runs a recognition with a limited number of attempts, each of which asks for a slot anew.
 * attempt calls itself again after a failed outcome and otherwise ends the chain through done or
 * died.
 */
#include "processing/recognition.hpp"

#include <exception>
#include <optional>

namespace qjv {

namespace {

constexpr int kMaxAttempts = 3;

void attempt(RecognitionRequest request, std::shared_ptr<TaskSlots> slots, int attempt_no,
             std::function<void(RecognitionOutcome)> done, std::function<void(std::string)> died) {
  // The capture below empties `slots`, so the call goes through a copy.
  auto s = slots;
  s->acquire([request = std::move(request), slots = std::move(slots), attempt_no,
              done = std::move(done), died = std::move(died)](Slot slot) mutable {
    std::optional<RecognitionOutcome> outcome;
    std::string death;
    try {
      outcome = recognize_image(request);
    } catch (const std::exception& e) {
      death = e.what();
    } catch (...) {
      death = "unknown exception";
    }
    // Returned before the callbacks, so their work, such as storing a row, does not occupy a slot.
    slot.release();
    if (!outcome) {
      died(death);
      return;
    }
    // attempt_no starts at 0: failures of attempts 0 and 1 are retried, while at 2 the sum is 3
    // and the failure goes to done. Skipped outcomes are not retried.
    if (std::holds_alternative<OutcomeFailed>(*outcome) && attempt_no + 1 < kMaxAttempts) {
      attempt(std::move(request), std::move(slots), attempt_no + 1, std::move(done),
              std::move(died));
      return;
    }
    done(std::move(*outcome));
  });
}

}  // namespace

void recognize_in_slot(RecognitionRequest request, std::shared_ptr<TaskSlots> slots,
                       std::function<void(RecognitionOutcome)> done,
                       std::function<void(std::string)> died) {
  attempt(std::move(request), std::move(slots), 0, std::move(done), std::move(died));
}

}  // namespace qjv
