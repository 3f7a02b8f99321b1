/*
 * Passes each run request, with its project id, to the processing functions and shapes the answer
 * as JSON. Starting a run is the one call here that can reply with an error; the others turn
 * whatever they get into a reply.
 */
#include "commands/run_commands.hpp"

#include "processing/start.hpp"
#include "processing/views.hpp"

namespace qjv {

CommandReply start_processing_command(const CommandContext& ctx) {
  auto total = start_processing(ctx.app, *ctx.state, ctx.args.text("projectId"));
  if (!total) return fail(std::move(total).error());
  return nlohmann::ordered_json{{"total", total.value()}};
}

CommandReply get_status_command(const CommandContext& ctx) {
  return status_json(get_status(*ctx.state, ctx.args.text("projectId")));
}

CommandReply count_pending_images_command(const CommandContext& ctx) {
  return nlohmann::ordered_json(count_pending_images(*ctx.state, ctx.args.text("projectId")));
}

CommandReply get_results_command(const CommandContext& ctx) {
  auto reply = nlohmann::ordered_json::array();
  for (const auto& row : get_results(*ctx.state, ctx.args.text("projectId"))) {
    // An ordered object keeps the fields in the order in which the row yields them. A project
    // without results gives an empty array, not null.
    auto object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : row)
      object[key] = value;
    reply.push_back(std::move(object));
  }
  return reply;
}

}  // namespace qjv
