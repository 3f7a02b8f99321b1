#include "commands/row_commands.hpp"

#include <mutex>

#include <fmt/core.h>

#include "app/app_state.hpp"
#include "qjv/project.hpp"
#include "qjv/recognition.hpp"

namespace qjv {

Result<bool> update_result_row(const std::filesystem::path& projects_dir,
                               std::string_view project_id, std::string_view row_id,
                               ResultRow updates, const ScrambleKey& key) {
  for (const ResultRow& row : read_rows(projects_dir, project_id, key)) {
    auto id = row.find("row_id");
    if (id != row.end() && id->second == row_id) {
      updates = updates_with_derived_values(row, std::move(updates));
      break;
    }
  }
  auto updated = update_row(projects_dir, project_id, row_id, updates, key);
  if (!updated)
    return fail(fmt::format("failed to update result row: {}", updated.error().message));
  return *updated;
}

bool delete_result_row(const std::filesystem::path& projects_dir, std::string_view project_id,
                       std::string_view row_id, const ScrambleKey& key) {
  // The row's images and .hashes stay, so the next run reads those images again.
  return remove_row_by_id(projects_dir, project_id, row_id, key).has_value();
}

CommandReply update_result(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  if (!state.unlocked.load()) return fail("locked");
  const std::string& project_id = ctx.args.text("projectId");
  if (!is_valid_project_id(project_id)) return fail("Invalid project ID");
  const auto& map = ctx.args.text_map("updates");
  const auto lock = state.project_write_lock(project_id);
  std::lock_guard guard(*lock);
  auto saved = update_result_row(state.projects_dir, project_id, ctx.args.text("rowId"),
                                 ResultRow(map.begin(), map.end()), state.scramble_key);
  if (!saved) return fail(std::move(saved.error()));
  return nlohmann::ordered_json(*saved);
}

CommandReply delete_row(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  const std::string& project_id = ctx.args.text("projectId");
  if (!state.unlocked.load() || !is_valid_project_id(project_id))
    return nlohmann::ordered_json(false);
  const auto lock = state.project_write_lock(project_id);
  std::lock_guard guard(*lock);
  return nlohmann::ordered_json(delete_result_row(state.projects_dir, project_id,
                                                  ctx.args.text("rowId"), state.scramble_key));
}

}  // namespace qjv
