#include "commands/project_commands.hpp"

#include <chrono>

#include "app/app_state.hpp"
#include "qjv/project.hpp"

namespace qjv {

namespace {

bool is_locked(const CommandContext& ctx) {
  return !ctx.state->unlocked.load();
}

CommandReply answer(bool value) {
  return nlohmann::ordered_json(value);
}

}  // namespace

CommandReply create_project_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return fail("locked");
  auto name = check_project_name(ctx.args.text("name"));
  if (!name) return fail(std::move(name).error());
  auto summary = ctx.state->store->create_project(*name, std::chrono::system_clock::now());
  if (!summary) return fail(std::move(summary).error());
  return to_json(*summary);
}

CommandReply list_projects_command(const CommandContext& ctx) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (is_locked(ctx)) return list;
  for (const auto& summary : ctx.state->store->list_projects()) {
    list.push_back(to_json(summary));
  }
  return list;
}

CommandReply rename_project_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return answer(false);
  // A name that cannot be stored is refused with its reason, which the page shows.
  auto name = check_project_name(ctx.args.text("name"));
  if (!name) return fail(std::move(name).error());
  return answer(ctx.state->store->rename_project(ctx.args.text("projectId"), *name));
}

CommandReply delete_project_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return answer(false);
  AppState& s = *ctx.state;
  const std::string& id = ctx.args.text("projectId");
  if (!s.store->delete_project(id)) return answer(false);
  s.project_status.with([&](auto& statuses) { statuses.erase(id); });
  return answer(true);
}

CommandReply upload_files_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return fail("locked");
  AppState& s = *ctx.state;
  const std::string& id = ctx.args.text("projectId");
  if (!is_valid_project_id(id)) return fail("Invalid project ID");
  auto result = s.store->lock(id).upload_files(ctx.args.text_list("filePaths"));
  if (!result) return fail(std::move(result).error());
  nlohmann::ordered_json reply;
  reply["uploaded"] = result->uploaded;
  reply["skipped"] = result->skipped;
  // Each file that was not stored, with the reason the page shows the operator.
  reply["refused"] = nlohmann::ordered_json::array();
  for (const auto& r : result->refused) {
    reply["refused"].push_back({{"file", r.path}, {"reason", r.reason}});
  }
  return reply;
}

CommandReply get_image_data_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return fail("locked");
  auto url = ctx.state->store->image_data(ctx.args.text("projectId"), ctx.args.text("filename"));
  if (!url) return fail(std::move(url).error());
  return nlohmann::ordered_json(std::move(url).value());
}

CommandReply delete_result_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return answer(false);
  AppState& s = *ctx.state;
  const std::string& id = ctx.args.text("projectId");
  if (!is_valid_project_id(id)) return answer(false);
  return answer(s.store->lock(id).delete_result(ctx.args.text("rowId")));
}

}  // namespace qjv
