#pragma once
// The two recognition models the application knows: the built-in text-model engine and the one
// downloadable vision-language model, with the download state each is in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qjv/common/result.hpp"

namespace qjv {

// The built-in text-model engine: always present, never downloaded or loaded as a local model.
inline constexpr const char* kBuiltinEngineId = "ppocr-v6";
// The downloadable model, which serves as the escalation engine (or the primary one).
inline constexpr const char* kEscalationModelId = "qwen3-vl-2b-q8";

// The download state of one model. JSON: "NotDownloaded", "Downloading", "Downloaded", or
// {"Error": message}.
struct ModelStatus {
  enum class Kind : std::uint8_t { NotDownloaded, Downloading, Downloaded, Error };
  Kind kind = Kind::NotDownloaded;
  std::string message;  // Error only

  static ModelStatus not_downloaded() { return {Kind::NotDownloaded, {}}; }
  static ModelStatus downloading() { return {Kind::Downloading, {}}; }
  static ModelStatus downloaded() { return {Kind::Downloaded, {}}; }
  static ModelStatus error(std::string message) { return {Kind::Error, std::move(message)}; }

  bool operator==(const ModelStatus&) const = default;
};

nlohmann::ordered_json to_json(const ModelStatus& status);
// nullopt for anything that is none of the four forms.
std::optional<ModelStatus> parse_model_status(const nlohmann::json& value);

// One downloadable file. `sha256` is the configured digest (64 lower-case hexadecimal digits),
// empty when none is configured.
struct ModelFile {
  std::string file_name;
  std::string repo;
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

struct ModelDescriptor {
  std::string id;
  std::string name;
  std::string quantization;
  std::string engine;
  std::string description;
  std::vector<ModelFile> files;  // in download order
  std::uint64_t total_size_bytes = 0;
  std::uint8_t min_ram_gb = 0;
};

// The descriptor of a downloadable model, with no digests configured; nullopt for any other id
// (the built-in engine included).
std::optional<ModelDescriptor> find_model_descriptor(std::string_view model_id);

// The descriptor with the digests of the digest configuration file filled in. The file maps a
// model id to an object mapping file names to digests; "" means none is known yet. Ids and files
// it does not name keep their digest. Fails on text that is not such an object or on a digest
// that is neither "" nor 64 hexadecimal digits.
Result<ModelDescriptor> with_configured_digests(ModelDescriptor model, std::string_view config);

// One catalogue entry as the page sees it.
struct LocalModelEntry {
  std::string id;
  std::string name;
  std::string quantization;
  std::string engine;
  std::string description;
  std::uint64_t total_size_bytes = 0;
  std::uint8_t min_ram_gb = 0;
  std::size_t file_count = 0;
  ModelStatus state;
  bool bundled = false;
};

nlohmann::ordered_json to_json(const LocalModelEntry& entry);

// The built-in engine, then the downloadable model with its state read from the manifest.
std::vector<LocalModelEntry> local_model_catalog(const std::filesystem::path& models_dir);

}  // namespace qjv
