/*
 * Declares two export commands that share the common command signature.
 */
#pragma once
#include "commands/command.hpp"

namespace qjv {

CommandReply export_csv(const CommandContext& ctx);
CommandReply export_xlsx(const CommandContext& ctx);

}  // namespace qjv
