#include "commands/auth_commands.hpp"

#include <system_error>

namespace qjv {

bool is_pin_set(const std::filesystem::path& vlm_config_path) {
  std::error_code ec;
  const auto st = std::filesystem::status(
      std::filesystem::path(vlm_config_path).replace_filename(".pin_hash"), ec);
  return !ec && std::filesystem::exists(st);
}

// The page's first command. This machine has no biometric hardware, so both biometric keys are
// false without looking at the preference file.
CommandReply auth_status(const CommandContext& ctx) {
  const bool pin_set = is_pin_set(ctx.state->vlm_config_path);
  nlohmann::ordered_json reply;
  reply["pin_set"] = pin_set;
  reply["biometric_available"] = false;
  reply["biometric_enabled"] = false;
  reply["unlocked"] = ctx.state->unlocked.load();
  return reply;
}

}  // namespace qjv
