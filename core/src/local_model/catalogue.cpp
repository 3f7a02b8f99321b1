/*
 * Describes the local models the program can list, and converts their records and states to and
 * from JSON. A single built-in descriptor feeds both the lookup by id and the catalogue, so the
 * two agree on its details. Digests from a configuration text can be merged into a descriptor
 * before its files are checked.
 */
#include "local_model/catalogue.hpp"

#include <cctype>

#include <fmt/format.h>

#include "local_model/manifest.hpp"

namespace qjv {

namespace {

constexpr const char* kQwenRepo = "ggml-org/Qwen3-VL-2B-Instruct-GGUF";

ModelDescriptor qwen_descriptor() {
  ModelDescriptor d;
  d.id = kEscalationModelId;
  d.name = "Qwen3-VL-2B-Instruct";
  d.quantization = "Q8_0";
  d.engine = "GGUF";
  d.description = "輕量的指令式視覺語言模型（2B），Qwen3 系列中最小的視覺模型。";
  d.files = {
      {"Qwen3-VL-2B-Instruct-Q8_0.gguf", kQwenRepo, "", 1834427296},
      {"mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf", kQwenRepo, "", 445053056},
  };
  // Kept by hand as the sum of the file sizes above: 1834427296 + 445053056. Change them together.
  d.total_size_bytes = 2279480352;
  d.min_ram_gb = 4;
  return d;
}

bool is_hex_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    // The cast matters because isxdigit is undefined for negative char values, which non-ASCII
    // bytes can produce.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Digests are compared as plain strings when a file is verified, so letter case has to be uniform.
std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

nlohmann::ordered_json to_json(const ModelStatus& status) {
  switch (status.kind) {
    case ModelStatus::Kind::NotDownloaded:
      return "NotDownloaded";
    case ModelStatus::Kind::Downloading:
      return "Downloading";
    case ModelStatus::Kind::Downloaded:
      return "Downloaded";
    case ModelStatus::Kind::Error:
      break;
  }
  // Only an error carries data, so it becomes an object such as {"Error": "text"} while the other
  // states are bare words. parse_model_status reads both shapes and must change with this.
  nlohmann::ordered_json j;
  j["Error"] = status.message;
  return j;
}

std::optional<ModelStatus> parse_model_status(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& word = value.get_ref<const std::string&>();
    if (word == "NotDownloaded") return ModelStatus::not_downloaded();
    if (word == "Downloading") return ModelStatus::downloading();
    if (word == "Downloaded") return ModelStatus::downloaded();
    return std::nullopt;
  }
  // An object with further keys beside "Error" is rejected, as is an unknown word; the caller gets
  // nullopt rather than a guessed state.
  if (value.is_object() && value.size() == 1) {
    auto it = value.find("Error");
    if (it != value.end() && it->is_string()) return ModelStatus::error(it->get<std::string>());
  }
  return std::nullopt;
}

std::optional<ModelDescriptor> find_model_descriptor(std::string_view model_id) {
  if (model_id == kEscalationModelId) return qwen_descriptor();
  return std::nullopt;
}

// Works on its own copy of the model, so a failure halfway through leaves the caller's descriptor
// untouched. The config maps model id to an object of file name to digest.
Result<ModelDescriptor> with_configured_digests(ModelDescriptor model, std::string_view config) {
  // With exceptions off, malformed text yields a discarded value, which the next check turns into
  // an ordinary failure.
  auto j = nlohmann::json::parse(config, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    return fail("the model digest file is not a JSON object");
  }
  auto entry = j.find(model.id);
  if (entry == j.end()) return model;
  if (!entry->is_object()) {
    return fail(fmt::format("the model digest file's entry for {} is not an object", model.id));
  }
  for (auto& file : model.files) {
    auto it = entry->find(file.file_name);
    // A file that is not listed, or is listed with an empty digest, keeps the digest it already
    // had. A wrong type or malformed digest fails the whole call.
    if (it == entry->end()) continue;
    if (!it->is_string()) {
      return fail(fmt::format("the configured digest of {} is not text", file.file_name));
    }
    const auto& digest = it->get_ref<const std::string&>();
    if (digest.empty()) continue;
    if (!is_hex_digest(digest)) {
      return fail(
          fmt::format("the configured digest of {} is not 64 hexadecimal digits", file.file_name));
    }
    file.sha256 = lower(digest);
  }
  return model;
}

nlohmann::ordered_json to_json(const LocalModelEntry& e) {
  // The ordered type writes the keys in the order they are assigned here.
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["name"] = e.name;
  j["quantization"] = e.quantization;
  j["engine"] = e.engine;
  j["description"] = e.description;
  j["total_size_bytes"] = e.total_size_bytes;
  j["min_ram_gb"] = e.min_ram_gb;
  j["file_count"] = e.file_count;
  j["state"] = to_json(e.state);
  j["bundled"] = e.bundled;
  return j;
}

std::vector<LocalModelEntry> local_model_catalog(const std::filesystem::path& models_dir) {
  // The built-in engine is reported as downloaded without looking at models_dir; the second
  // entry's state is looked up there on each call.
  LocalModelEntry builtin{kBuiltinEngineId,
                          "PP-OCRv6（內建）",
                          "FP16",
                          "ONNX",
                          "內建臺胞證／護照辨識引擎，開箱即用、無需下載。",
                          69000000,
                          1,
                          3,
                          ModelStatus::downloaded(),
                          true};
  const ModelDescriptor q = qwen_descriptor();
  LocalModelEntry qwen{q.id,         q.name,         q.quantization,
                       q.engine,     q.description,  q.total_size_bytes,
                       q.min_ram_gb, q.files.size(), model_status(models_dir, q.id),
                       false};
  return {std::move(builtin), std::move(qwen)};
}

}  // namespace qjv
