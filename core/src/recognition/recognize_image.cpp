#include "recognition/recognize_image.hpp"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "recognition/name_reading.hpp"
#include "recognition/names.hpp"
#include "recognition/plausibility.hpp"
#include "recognition/result_mapping.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace {

std::string field_of(const ResultRow& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The kind to ask for again when the row's numbers contradict the engine's choice.
std::optional<DocType> reclassify_as(DocType engine_type, const ResultRow& row) {
  if (engine_type == DocType::Taibaozheng) {
    if (is_n_digits(field_of(row, col::TAIBAOZHENG_NUMBER), 9)) return DocType::Passport;
    return std::nullopt;
  }
  if (engine_type != DocType::Passport) return std::nullopt;
  const auto mrz = unicode::trim(field_of(row, col::MRZ_VALIDATED));
  if (mrz == "true" || mrz == "manual") return std::nullopt;
  const bool id8 = is_n_digits(field_of(row, col::ID_NUMBER), 8);
  const bool passport9 = is_n_digits(field_of(row, col::PASSPORT_NUMBER), 9);
  const bool passport8 = is_n_digits(field_of(row, col::PASSPORT_NUMBER), 8);
  if (id8 && !passport9) return DocType::Taibaozheng;
  if (!id8 && passport8) return DocType::Taibaozheng;
  return std::nullopt;
}

bool passport_like(const ResultRow& row) {
  const auto number = row.find(col::PASSPORT_NUMBER);
  return (number != row.end() && !number->second.empty()) || row.count(col::MRZ_RAW) ||
         row.count(col::MRZ_VALIDATED);
}

// Reads the name crop with the system recogniser, then with the engine's own reader (when it has
// one) unless the first reading was taken. The crop is removed in every case.
void reread_name(const std::string& image_path, ResultRow& fields, const NameCropReader& system,
                 const NameCropReader& own) {
  const auto crop = name_crop_path(image_path);
  if (auto cropped = crop_name_roi(image_path, crop); !cropped) {
    log_line(fmt::format("name ROI crop error on {}: {}", image_path, cropped.error()));
    return;
  }
  if (system) {
    if (auto lines = system(crop); lines) {
      if (apply_name_ocr(fields, *lines)) {
        remove_name_roi_image(crop);
        return;
      }
    } else {
      log_line(fmt::format("dedicated name OCR unavailable on {}: {}", image_path, lines.error()));
    }
  }
  if (!own) {
    remove_name_roi_image(crop);
    return;
  }
  auto reply = own(crop);
  remove_name_roi_image(crop);
  if (!reply) {
    log_line(fmt::format("name ROI OCR error on {}: {}", image_path, reply.error()));
    return;
  }
  apply_name_ocr(fields, *reply);
}

// A passport's or permit's Chinese name that the engine read doubtfully: flagged, or missing
// beside an English name (not on another state's passport, which prints none).
bool name_is_doubtful(DocType type, const ResultRow& row) {
  if (type != DocType::Passport && type != DocType::Taibaozheng) return false;
  if (field_of(row, col::NAME_REVIEW) == "1") return true;
  if (!unicode::trim(field_of(row, col::CHINESE_NAME)).empty()) return false;
  if (unicode::trim(field_of(row, col::ENGLISH_NAME)).empty()) return false;
  const std::string mrz = field_of(row, col::MRZ_RAW);
  return type != DocType::Passport || mrz.size() < 5 || mrz.compare(2, 3, "TWN") == 0;
}

// The text models' dictionary lacks characters common in names (吳 蕭 鍾 瑋 傑...): a doubtful
// name is read again from the name area by the system recogniser, and a reading is taken only
// when it agrees with the English name; the row is then mapped again with it, so every check
// sees the name. An engine with a reader of its own has read its names again already.
ResultRow reread_name_of_row(const RecognitionRequest& request, DocType type,
                             const EngineResult& result, ResultRow row,
                             const std::string& file_name) {
  if (!request.read_name_crop || request.engine->name_reader() || !name_is_doubtful(type, row))
    return row;
  const auto crop = name_crop_path(request.prepared_path);
  if (auto cropped = crop_name_roi(request.prepared_path, crop); !cropped) {
    log_line(fmt::format("name ROI crop error on {}: {}", request.prepared_path, cropped.error()));
    return row;
  }
  auto text = request.read_name_crop(crop);
  remove_name_roi_image(crop);
  if (!text) {
    log_line(fmt::format("dedicated name OCR unavailable on {}: {}", request.prepared_path,
                         text.error()));
    return row;
  }
  const auto name = agreeing_name(row, *text);
  if (!name) return row;
  ResultRow fields(result.fields.begin(), result.fields.end());
  fields[col::CHINESE_NAME] = *name;
  fields.erase("chinese_name_candidates");
  return map_result_to_row(type, std::move(fields), result.mrz_lines, file_name);
}

// One engine call and the re-reading of its answer's name.
EngineOutcome ask(const RecognitionRequest& request, std::optional<DocType> type) {
  auto outcome = request.engine->recognize(request.prepared_path, request.temporary_path,
                                           request.class_hint, type, request.class_score);
  if (outcome) reread_doubtful_name(request, outcome.value());
  return outcome;
}

}  // namespace

bool needs_review(const ResultRow& row) {
  for (const char* key : {col::NAME_REVIEW, col::FIELD_REVIEW, col::DOC_TYPE_REVIEW}) {
    const auto it = row.find(key);
    if (it != row.end() && it->second == "1") return true;
  }
  return false;
}

bool wants_second_opinion(const ResultRow& row) {
  if (needs_review(row)) return true;
  if (!passport_like(row)) return false;
  const auto it = row.find(col::MRZ_VALIDATED);
  return it == row.end() || (it->second != "true" && it->second != "manual");
}

void reread_doubtful_name(const RecognitionRequest& request, EngineResult& result) {
  if (result.doc_type != DocType::Passport) return;
  const NameCropReader own = request.engine->name_reader();
  if (!own) return;
  ResultRow fields(result.fields.begin(), result.fields.end());
  check_name_consistency(fields);
  if (field_of(fields, col::NAME_REVIEW) == "1") {
    reread_name(request.prepared_path, fields, request.read_name_crop, own);
  }
  result.fields = {fields.begin(), fields.end()};
}

RecognitionOutcome recognize_image(const RecognitionRequest& request) {
  const std::string file_name = request.stored_image.filename().string();
  if (file_name.empty() || !unicode::is_valid_utf8(file_name)) {
    return OutcomeFailed{"invalid filename"};
  }
  auto first = ask(request, std::nullopt);
  if (!first) {
    if (first.error().kind == RecognitionError::Kind::NotTarget) return OutcomeSkipped{};
    return OutcomeFailed{first.error().message};
  }
  const EngineResult& result = first.value();
  ResultRow row = map_result_to_row(result.doc_type, result.fields, result.mrz_lines, file_name);

  const auto again = reclassify_as(result.doc_type, row);
  if (!again)
    return reread_name_of_row(request, result.doc_type, result, std::move(row), file_name);
  auto second = ask(request, *again);
  if (!second)
    return reread_name_of_row(request, result.doc_type, result, std::move(row), file_name);
  ResultRow corrected = reread_name_of_row(
      request, *again, second.value(),
      map_result_to_row(*again, second.value().fields, second.value().mrz_lines, file_name),
      file_name);
  corrected[col::FIELD_CORRECTED] = "doc_type_reclassified";
  return corrected;
}

}  // namespace qjv
