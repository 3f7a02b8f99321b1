/*
 * Converts the settings between VLMConfig and JSON text and moves that text to and from disk.
 * Loading turns each failure into the defaults, while saving reports its failure to the caller.
 */
#include "vlm/vlm_config.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "prefs/prefs.hpp"

namespace qjv {

// A key of the wrong type rejects the whole text, not just that key: with "active_local_model": 5,
// an "escalation_enabled" of true is lost too and loading gives the defaults.
std::optional<VLMConfig> parse_vlm_config(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  VLMConfig cfg;
  if (auto it = j.find("active_local_model"); it != j.end()) {
    if (it->is_string()) {
      // Null is accepted for this key and means no active model, which is how an unset value is
      // written.
      cfg.active_local_model = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  if (auto it = j.find("escalation_enabled"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    cfg.escalation_enabled = it->get<bool>();
  }
  return cfg;
}

VLMConfig load_vlm_config(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return {};
  return parse_vlm_config(text.str()).value_or(VLMConfig{});
}

std::string serialize_vlm_config(const VLMConfig& config) {
  // The ordered variant keeps keys in insertion order, so the model comes first in the file.
  nlohmann::ordered_json j;
  j["active_local_model"] = config.active_local_model
                                ? nlohmann::ordered_json(*config.active_local_model)
                                : nlohmann::ordered_json(nullptr);
  j["escalation_enabled"] = config.escalation_enabled;
  return j.dump(2);
}

Status<> save_vlm_config(const std::filesystem::path& path, const VLMConfig& config) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  // Replaced whole: a save cut short never leaves a file that reads as the defaults.
  return write_private_file(path, serialize_vlm_config(config));
}

}  // namespace qjv
