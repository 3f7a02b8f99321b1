#include "commands/project_commands.hpp"

#include <chrono>
#include <mutex>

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
  const AppState& s = *ctx.state;
  auto summary = create_project(s.projects_dir, s.scramble_key, ctx.args.text("name"),
                                std::chrono::system_clock::now());
  if (!summary) return fail(std::move(summary).error());
  return to_json(*summary);
}

CommandReply list_projects_command(const CommandContext& ctx) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (is_locked(ctx)) return list;
  for (const auto& summary : load_project_list(ctx.state->projects_dir, ctx.state->scramble_key)) {
    list.push_back(to_json(summary));
  }
  return list;
}

CommandReply rename_project_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return answer(false);
  // meta.txt has no other writer than this command and create_project.
  return answer(rename_project(ctx.state->projects_dir, ctx.state->scramble_key,
                               ctx.args.text("projectId"), ctx.args.text("name")));
}

CommandReply delete_project_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return answer(false);
  AppState& s = *ctx.state;
  const std::string& id = ctx.args.text("projectId");
  if (!is_valid_project_id(id)) return answer(false);
  {
    // No table or hash write of this project is half done while its folder goes.
    auto write_lock = s.project_write_lock(id);
    std::lock_guard guard(*write_lock);
    if (!delete_project_folder(s.projects_dir, id)) return answer(false);
  }
  s.project_status.with([&](auto& statuses) { statuses.erase(id); });
  return answer(true);
}

CommandReply upload_files_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return fail("locked");
  AppState& s = *ctx.state;
  const std::string& id = ctx.args.text("projectId");
  if (!is_valid_project_id(id)) return fail("Invalid project ID");
  auto write_lock = s.project_write_lock(id);
  std::lock_guard guard(*write_lock);
  auto result = upload_files(s.projects_dir, id, ctx.args.text_list("filePaths"), s.scramble_key);
  if (!result) return fail(std::move(result).error());
  nlohmann::ordered_json reply;
  reply["uploaded"] = result->uploaded;
  reply["skipped"] = result->skipped;
  return reply;
}

CommandReply get_image_data_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return fail("locked");
  auto url = get_image_data(ctx.state->projects_dir, ctx.args.text("projectId"),
                            ctx.args.text("filename"), ctx.state->scramble_key);
  if (!url) return fail(std::move(url).error());
  return nlohmann::ordered_json(std::move(url).value());
}

CommandReply delete_result_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return answer(false);
  AppState& s = *ctx.state;
  const std::string& id = ctx.args.text("projectId");
  if (!is_valid_project_id(id)) return answer(false);
  auto write_lock = s.project_write_lock(id);
  std::lock_guard guard(*write_lock);
  return answer(delete_result(s.projects_dir, id, ctx.args.text("rowId"), s.scramble_key));
}

}  // namespace qjv
