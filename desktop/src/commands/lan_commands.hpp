#pragma once
// The LAN server's settings, status and QR code for the settings page.
#include "commands/command.hpp"

namespace qjv {

CommandReply lan_get_config(const CommandContext& ctx);
// Saves the settings, then restarts the server with them; replies with the status.
CommandReply lan_set_config(const CommandContext& ctx);
CommandReply lan_status(const CommandContext& ctx);
CommandReply lan_qr(const CommandContext& ctx);

}  // namespace qjv
