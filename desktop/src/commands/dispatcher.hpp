#pragma once
// The command dispatcher: selects a command by exact name, supplies the state, decodes the
// arguments strictly in table order, runs the handler (sync on the caller's thread, async on the
// runtime) and replies exactly once.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

namespace qjv {

enum class RunKind { Sync, Async };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;  // in decoding order
  RunKind kind;
  bool needs_state;
  CommandHandler handler;
};

// The 45 commands of the application.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Called exactly once with the reply; for async commands from a runtime worker, so a shell
// marshals it to its own thread.
using Responder = std::function<void(CommandReply)>;

struct Invocation {
  std::string name;
  InvokePayload payload;
  Responder respond;
};

enum class DispatchOutcome { Handled, NotFound };

// NotFound only for a name outside the table; the responder is then not called and the caller
// answers with command_not_found_text.
DispatchOutcome dispatch_command(const AppHandle& app, Invocation invocation);

std::string command_not_found_text(std::string_view name);
// The refusal of a command that needs the state before setup registered it.
std::string state_missing_text(std::string_view name);

}  // namespace qjv
