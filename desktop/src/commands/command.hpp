#pragma once
// What a command handler receives and answers.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "commands/command_args.hpp"
#include "qjv/common.hpp"

namespace qjv {

// Success with a JSON value (keys in declaration order; null for "no result") or an error text.
using CommandReply = Result<nlohmann::ordered_json, std::string>;

struct CommandContext {
  std::string_view name;  // the command's name from the table
  const AppHandle& app;
  // The registered state; null only for the commands that do not take it.
  std::shared_ptr<AppState> state;
  CommandArgs args;
};

using CommandHandler = CommandReply (*)(const CommandContext&);

// Every command answers this until the issue that builds it wires its handler into the table.
CommandReply not_implemented(const CommandContext& ctx);

}  // namespace qjv
