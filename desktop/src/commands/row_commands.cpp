/*
 * Edits or removes one result row while holding its project's lock. The command functions check
 * the unlocked state and the project id, take the lock and hand the locked project to the table
 * functions, which callers that already hold a lock can use directly. An edit reports errors as
 * text, whereas a removal folds each failure into false.
 */
#include "commands/row_commands.hpp"

#include <cstdio>

#include "app/app_state.hpp"
#include "qjv/project.hpp"
#include "qjv/recognition.hpp"

namespace qjv {

Result<bool> update_result_row(LockedProject& project, std::string_view row_id, ResultRow updates) {
  // The stored row is needed to work out what the edit implies. With no match, the updates go on
  // unchanged and update_row settles the outcome.
  for (const ResultRow& row : project.read_rows()) {
    auto id = row.find(col::ROW_ID);
    if (id != row.end() && id->second == row_id) {
      // Derived values are added first, so the step that records operator edits receives them
      // together with the typed ones.
      updates = updates_recording_operator_edits(
          row, updates_with_derived_values(row, std::move(updates)));
      break;
    }
  }
  auto updated = project.update_row(row_id, updates);
  if (!updated) {
    // The detail, with its paths, goes to the log; the operator reads what went wrong.
    std::fprintf(stderr, "failed to update result row: %s\n", updated.error().message.c_str());
    return fail(operator_text(updated.error()));
  }
  return *updated;
}

bool delete_result_row(LockedProject& project, std::string_view row_id) {
  // The row's images and .hashes stay, so the next run reads those images again.
  return project.remove_row(row_id).has_value();
}

CommandReply update_result(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  if (!state.unlocked.load()) return fail("locked");
  const std::string& project_id = ctx.args.text("projectId");
  if (!is_valid_project_id(project_id)) return fail("Invalid project ID");
  const auto& map = ctx.args.text_map("updates");
  // Held until the function returns, so the row that is read and the row that is written belong to
  // one locked step. The id is checked before it is used for locking.
  auto project = state.store->lock(project_id);
  auto saved =
      update_result_row(project, ctx.args.text("rowId"), ResultRow(map.begin(), map.end()));
  if (!saved) return fail(std::move(saved.error()));
  return nlohmann::ordered_json(*saved);
}

CommandReply delete_row(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  const std::string& project_id = ctx.args.text("projectId");
  // The lock state and the id are both tested before the store is touched.
  if (!state.unlocked.load() || !is_valid_project_id(project_id))
    return nlohmann::ordered_json(false);
  auto project = state.store->lock(project_id);
  return nlohmann::ordered_json(delete_result_row(project, ctx.args.text("rowId")));
}

}  // namespace qjv
