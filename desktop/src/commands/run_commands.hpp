#pragma once
// The recognition-run commands of the page.
#include "commands/command.hpp"

namespace qjv {

CommandReply start_processing_command(const CommandContext& ctx);
CommandReply get_status_command(const CommandContext& ctx);
CommandReply count_pending_images_command(const CommandContext& ctx);
CommandReply get_results_command(const CommandContext& ctx);

}  // namespace qjv
