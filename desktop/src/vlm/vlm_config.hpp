#pragma once
// Local-model settings kept in vlm_config.json.
#include <filesystem>
#include <optional>
#include <string>

#include "qjv/common.hpp"

namespace qjv {

struct VLMConfig {
  std::optional<std::string> active_local_model;
  bool escalation_enabled = false;
};

// Missing, unreadable or malformed files give the defaults; a missing key takes its default and
// unknown keys are ignored. Never fails and never rewrites the file.
VLMConfig load_vlm_config(const std::filesystem::path& path);

// Parses the text of vlm_config.json; nullopt when it is not a well-formed settings object.
std::optional<VLMConfig> parse_vlm_config(const std::string& text);

// {"active_local_model": text or null, "escalation_enabled": bool}, two-space indentation.
std::string serialize_vlm_config(const VLMConfig& config);

// Writes the file in place after creating missing parent folders. The error is the failing
// step's operating-system text.
Status<> save_vlm_config(const std::filesystem::path& path, const VLMConfig& config);

}  // namespace qjv
