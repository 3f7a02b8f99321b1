#pragma once
// System information, external links, the updater and restart.
#include "commands/command.hpp"

namespace qjv {

// SystemInfo: os, arch, version, accelerator, devices (in this order). Never fails.
CommandReply get_system_info(const CommandContext& ctx);
// Opens an http or https URL with the desktop's default handler; other URLs are refused.
CommandReply open_external_url(const CommandContext& ctx);
// null, or UpdateInfo: version, current_version, notes (in this order).
CommandReply check_for_update(const CommandContext& ctx);
// Emits "update://progress" {downloaded, total} per chunk; null once installed.
CommandReply download_and_install_update(const CommandContext& ctx);
// Starts the installed program and ends this process; fails only when it cannot be started.
CommandReply restart_app(const CommandContext& ctx);

// The text of an install asked for while no newer release exists.
inline constexpr const char* kNoUpdateToInstall = "目前已是最新版本，無更新可安裝。";
inline constexpr const char* kUpdateProgressEvent = "update://progress";

}  // namespace qjv
