#include "processing/recognition.hpp"

#include <exception>
#include <optional>

#include "qjv/recognition.hpp"
#include "qjv/text.hpp"

namespace qjv {

namespace {

constexpr int kMaxAttempts = 3;

std::string trimmed(const ResultRow& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? std::string() : unicode::trim(it->second);
}

bool is_n_digits(const std::string& s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The kind to ask for again when the row's numbers contradict the engine's choice.
std::optional<DocType> reclassify_as(DocType engine_type, const ResultRow& row) {
  if (engine_type == DocType::Taibaozheng) {
    if (is_n_digits(trimmed(row, col::TAIBAOZHENG_NUMBER), 9)) return DocType::Passport;
    return std::nullopt;
  }
  if (engine_type != DocType::Passport) return std::nullopt;
  const auto mrz = trimmed(row, col::MRZ_VALIDATED);
  if (mrz == "true" || mrz == "manual") return std::nullopt;
  const bool id8 = is_n_digits(trimmed(row, col::ID_NUMBER), 8);
  const bool passport9 = is_n_digits(trimmed(row, col::PASSPORT_NUMBER), 9);
  const bool passport8 = is_n_digits(trimmed(row, col::PASSPORT_NUMBER), 8);
  if (id8 && !passport9) return DocType::Taibaozheng;
  if (!id8 && passport8) return DocType::Taibaozheng;
  return std::nullopt;
}

}  // namespace

bool needs_review(const ResultRow& row) {
  for (const char* key : {col::NAME_REVIEW, col::FIELD_REVIEW, col::DOC_TYPE_REVIEW}) {
    const auto it = row.find(key);
    if (it != row.end() && it->second == "1") return true;
  }
  return false;
}

RecognitionOutcome recognize_image(const RecognitionRequest& request) {
  const std::string file_name = request.stored_image.filename().string();
  if (file_name.empty() || !unicode::is_valid_utf8(file_name)) {
    return OutcomeFailed{"invalid filename"};
  }
  auto first = request.engine->recognize(request.prepared_path, request.temporary_path,
                                         request.class_hint, std::nullopt, request.class_score);
  if (!first) {
    if (first.error().kind == RecognitionError::Kind::NotTarget) return OutcomeSkipped{};
    return OutcomeFailed{first.error().message};
  }
  const EngineResult& result = first.value();
  ResultRow row = map_result_to_row(result.doc_type, result.fields, result.mrz_lines, file_name);

  const auto again = reclassify_as(result.doc_type, row);
  if (!again) return row;
  auto second = request.engine->recognize(request.prepared_path, request.temporary_path,
                                          request.class_hint, *again, request.class_score);
  if (!second) return row;
  ResultRow corrected =
      map_result_to_row(*again, second.value().fields, second.value().mrz_lines, file_name);
  corrected[col::FIELD_CORRECTED] = "doc_type_reclassified";
  return corrected;
}

namespace {

void attempt(RecognitionRequest request, std::shared_ptr<TaskSlots> slots, int attempt_no,
             std::function<void(RecognitionOutcome)> done, std::function<void(std::string)> died) {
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
    slot.release();
    if (!outcome) {
      died(death);
      return;
    }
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
