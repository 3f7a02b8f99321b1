/*
 * Carries an invocation from its name to its reply. dispatch_command finds the table entry,
 * fetches the state if the entry asks for it, decodes the arguments and calls the handler through
 * run_handler, on this thread or in a runtime task. The state is checked before the arguments, so
 * a call with both missing hears about the state.
 */
#include "commands/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

namespace qjv {

CommandReply not_implemented(const CommandContext& ctx) {
  return fail(fmt::format("not implemented: {}", ctx.name));
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string state_missing_text(std::string_view name) {
  return fmt::format(
      "state not available for argument `state` of command `{}`: the application state is not "
      "registered yet",
      name);
}

// The match is exact, case included; null means the name is unknown. The pointer leads into the
// static table and must not be freed.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

namespace {

// A handler that throws must not take the process down: its message becomes the error text.
CommandReply run_handler(const CommandSpec& spec, const CommandContext& ctx) {
  try {
    return spec.handler(ctx);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail(fmt::format("command {} failed", spec.name));
  }
}

}  // namespace

DispatchOutcome dispatch_command(const AppHandle& app, Invocation invocation) {
  const CommandSpec* spec = find_command(invocation.name);
  if (!spec) return DispatchOutcome::NotFound;

  std::shared_ptr<AppState> state;
  if (spec->needs_state) {
    state = app.registry.get();
    if (!state) {
      invocation.respond(fail(state_missing_text(spec->name)));
      return DispatchOutcome::Handled;
    }
  }
  auto args = decode_args(spec->name, spec->args, invocation.payload);
  if (!args) {
    invocation.respond(fail(std::move(args).error()));
    return DispatchOutcome::Handled;
  }

  if (spec->kind == RunKind::Sync) {
    CommandContext ctx{spec->name, app, std::move(state), std::move(args).value()};
    invocation.respond(run_handler(*spec, ctx));
    return DispatchOutcome::Handled;
  }
  // The task may outlive this call, so it owns the state, the arguments and the responder. spec
  // can stay a bare pointer because the table is static; app is captured by reference and must
  // outlive the task. mutable lets the body move its captures into the context.
  app.runtime.spawn([spec, &app, state = std::move(state), args = std::move(args).value(),
                     respond = std::move(invocation.respond)]() mutable {
    CommandContext ctx{spec->name, app, std::move(state), std::move(args)};
    respond(run_handler(*spec, ctx));
  });
  return DispatchOutcome::Handled;
}

}  // namespace qjv
