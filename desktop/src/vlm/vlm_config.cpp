#include "vlm/vlm_config.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace qjv {

std::optional<VLMConfig> parse_vlm_config(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  VLMConfig cfg;
  if (auto it = j.find("active_local_model"); it != j.end()) {
    if (it->is_string()) {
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

}  // namespace qjv
