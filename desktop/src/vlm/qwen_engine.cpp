/*
 * Puts questions to the model through ask_ and maps its JSON replies onto result columns.
 * recognize settles the document type first, from the caller's request, then a confident hint,
 * then a detect question, and hands over to passport or taibaozheng. Either one fails when its
 * field question gets no answer or no JSON. The MRZ questions that follow for a passport can add
 * lines to the result but cannot fail it.
 */
#include "vlm/qwen_engine.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qjv/common.hpp"
#include "qjv/pipeline.hpp"
#include "qjv/recognition.hpp"
#include "qjv/text.hpp"
#include "vlm/prompts.hpp"

namespace qjv {
namespace {

// Below this class score the hint of preprocessing is not trusted and the model is asked.
constexpr float kTrustedClassScore = 0.3f;
constexpr size_t kRowIdLength = 8;

using KeyMap = std::array<std::pair<const char*, const char*>, 10>;
// Pairs of the key in the model's reply and the result column it fills. The two differ for some
// fields: the reply's "date_of_issue" goes to "passport_issue_date". A reply key missing from the
// table is dropped.
constexpr KeyMap kPassportKeys = {{{"chinese_name", "chinese_name"},
                                   {"english_name", "english_name"},
                                   {"sex", "sex"},
                                   {"date_of_birth", "date_of_birth"},
                                   {"id_number", "id_number"},
                                   {"passport_number", "passport_number"},
                                   {"date_of_issue", "passport_issue_date"},
                                   {"date_of_expiry", "passport_expiry_date"},
                                   {"place_of_birth", "place_of_birth"},
                                   {"nationality", "nationality"}}};
constexpr std::array<std::pair<const char*, const char*>, 9> kPermitKeys = {
    {{"chinese_name", "chinese_name"},
     {"english_name", "english_name"},
     {"sex", "sex"},
     {"date_of_birth", "date_of_birth"},
     {"permit_number", "taibaozheng_number"},
     {"valid_from", "taibaozheng_valid_from"},
     {"valid_until", "taibaozheng_valid_until"},
     {"issue_count", "taibaozheng_issue_count"},
     {"issuing_place", "taibaozheng_issuing_place"}}};

// Copies string values only. A key that is absent, null or a number leaves its column unset:
// "issue_count": "2" is copied, "issue_count": 2 is not. An answer that is not an object copies
// nothing, so the row then holds just its row_id.
template <typename Keys>
void copy_keys(const nlohmann::json& answer, const Keys& keys, ResultRow& fields) {
  if (!answer.is_object()) return;
  for (const auto& [key, column] : keys) {
    const auto it = answer.find(key);
    if (it != answer.end() && it->is_string())
      set_field(fields, column, it->template get<std::string>());
  }
}

EngineResult to_result(ResultRow fields, std::optional<MrzLines> mrz, DocType type) {
  EngineResult r;
  r.fields.insert(fields.begin(), fields.end());
  r.mrz_lines = std::move(mrz);
  r.doc_type = type;
  return r;
}

// An absent key, a non-string value and a non-object all give an empty string, so the caller needs
// no separate checks.
std::string string_at(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return {};
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

QwenEngine::QwenEngine(InferenceAsk ask) : ask_(std::move(ask)) {}

// The client is moved into the callable and so lives as long as the engine's ask_ does.
std::shared_ptr<QwenEngine> QwenEngine::over_workers(InferenceClient client) {
  return std::make_shared<QwenEngine>(
      [client = std::move(client)](const std::string& image, const std::string& prompt) {
        return ask_inference_worker(client, image, prompt);
      });
}

EngineOutcome QwenEngine::recognize(const std::string& image_path,
                                    const std::string& source_image_path, DocumentClass class_hint,
                                    std::optional<DocType> requested_type, float class_score) {
  // An explicit request overrides the hint and its score, and no detect question is asked. A
  // requested type other than these two ends as not_target.
  if (requested_type) {
    switch (*requested_type) {
      case DocType::Passport:
        return passport(image_path, source_image_path);
      case DocType::Taibaozheng:
        return taibaozheng(image_path);
      default:
        return fail(RecognitionError::not_target());
    }
  }
  // A score equal to the threshold counts as trusted. With 0.29 the hint is ignored and the detect
  // question decides.
  if (class_hint == DocumentClass::TaiwanPassport && class_score >= kTrustedClassScore)
    return passport(image_path, source_image_path);
  if (class_hint == DocumentClass::TaibaoZheng && class_score >= kTrustedClassScore)
    return taibaozheng(image_path);

  auto detected = ask_(image_path, prompts().detect);
  if (!detected) return fail(RecognitionError::failed("detect: " + detected.error().display()));
  // The reply is searched for the words, not compared, so "Document: Passport." matches after
  // lower-casing. Passport is tested first and wins when a reply names both kinds; a reply with
  // neither, such as "id_card", is not a target.
  const std::string kind = unicode::to_lower(*detected);
  if (kind.find("passport") != std::string::npos) return passport(image_path, source_image_path);
  if (kind.find("taibaozheng") != std::string::npos) return taibaozheng(image_path);
  return fail(RecognitionError::not_target());
}

EngineOutcome QwenEngine::passport(const std::string& image_path,
                                   const std::string& source_image_path) {
  auto reply = ask_(image_path, prompts().passport);
  if (!reply) return fail(RecognitionError::failed("passport: " + reply.error().display()));
  auto answer = extract_json_reply(*reply);
  if (!answer) return fail(RecognitionError::failed("passport json: " + answer.error()));
  ResultRow fields;
  copy_keys(*answer, kPassportKeys, fields);
  set_field(fields, "row_id", random_uuid_prefix(kRowIdLength));

  // The MRZ on the prepared image first; the source image only when that gave no good reading.
  std::optional<MrzLines> held;
  // The first reply that yields JSON is held even when its lines do not parse as valid. The second
  // image replaces it only with a good reading, so two bad readings keep the prepared image's
  // lines. If the first question fails or gives no JSON, whatever the second yields is held.
  bool held_good = false;
  for (const std::string* image : {&image_path, &source_image_path}) {
    auto mrz_reply = ask_(*image, prompts().mrz);
    if (!mrz_reply) {
      log_line(fmt::format("MRZ OCR error on {}: {}", *image, mrz_reply.error().display()));
      continue;
    }
    auto mrz = extract_json_reply(*mrz_reply);
    if (!mrz) continue;
    MrzLines lines{normalize_mrz_line(string_at(*mrz, "mrz_line1")),
                   clean_mrz_line2(string_at(*mrz, "mrz_line2"))};
    // Judged before the lines are moved into held, which leaves them unusable.
    const auto parsed = parse_td3_lines(lines.first, lines.second);
    const bool good = parsed && parsed->valid;
    if (!held || good) {
      held = std::move(lines);
      held_good = good;
    }
    if (held_good) break;
  }
  if (!held)
    log_line(fmt::format("MRZ unreadable on both preprocessed and raw images for {}", image_path));

  return to_result(std::move(fields), std::move(held), DocType::Passport);
}

// The returned reader keeps a pointer to this engine, so the engine must outlive it.
NameCropReader QwenEngine::name_reader() const {
  return [this](const std::filesystem::path& crop) -> Result<std::string> {
    auto reply = ask_(crop.string(), prompts().name);
    if (!reply) return fail(reply.error().display());
    return std::move(reply).value();
  };
}

// The permit path asks a single question and leaves the MRZ lines unset.
EngineOutcome QwenEngine::taibaozheng(const std::string& image_path) {
  auto reply = ask_(image_path, prompts().taibaozheng);
  if (!reply) return fail(RecognitionError::failed("taibaozheng: " + reply.error().display()));
  auto answer = extract_json_reply(*reply);
  if (!answer) return fail(RecognitionError::failed("taibaozheng json: " + answer.error()));
  ResultRow fields;
  copy_keys(*answer, kPermitKeys, fields);
  set_field(fields, "row_id", random_uuid_prefix(kRowIdLength));
  return to_result(std::move(fields), std::nullopt, DocType::Taibaozheng);
}

}  // namespace qjv
