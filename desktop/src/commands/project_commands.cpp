#include "commands/project_commands.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

#include "app/app_handle.hpp"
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
  // Checked and moved under one hold of the run status, so no run of it starts in between; the
  // project leaves the list in one rename, and its files go after, off the command's thread.
  bool running = false;
  std::optional<std::filesystem::path> moved;
  s.project_status.with([&](auto& statuses) {
    auto it = statuses.find(id);
    running = it != statuses.end() && it->second.status == "processing";
    if (running) return;
    moved = s.store->retire_project(id);
    if (moved) statuses.erase(id);
  });
  if (running) return fail(std::string(kDeleteWhileRunning));
  if (!moved) return answer(false);
  ctx.app.runtime.spawn_blocking([folder = *moved] { ProjectStore::remove_retired(folder); });
  return answer(true);
}

CommandReply upload_files_command(const CommandContext& ctx) {
  if (is_locked(ctx)) return fail("locked");
  AppState& s = *ctx.state;
  const std::string& id = ctx.args.text("projectId");
  // Runs off the window's thread (an Async command): copying many large photos, or a slow disk,
  // never holds the window.
  Shell& shell = ctx.app.shell;
  auto result = s.store->upload_files(
      id, ctx.args.text_list("filePaths"), [&](std::size_t done, std::size_t total) {
        shell.emit_event(kUploadProgressEvent,
                         {{"projectId", id}, {"done", done}, {"total", total}});
      });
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
