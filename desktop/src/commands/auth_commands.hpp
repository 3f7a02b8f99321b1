#pragma once
// Lock-state commands.
#include "commands/command.hpp"

namespace qjv {

// AuthStatus: pin_set, biometric_available, biometric_enabled, unlocked (in this order).
CommandReply auth_status(const CommandContext& ctx);

}  // namespace qjv

namespace qjv {

// True exactly when the metadata of `.pin_hash`, the sibling of vlm_config.json, can be read.
bool is_pin_set(const std::filesystem::path& vlm_config_path);

}  // namespace qjv
