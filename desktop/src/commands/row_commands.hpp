#pragma once
// Editing and removing one row of a project's result table.
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "qjv/common.hpp"
#include "qjv/project.hpp"

namespace qjv {

// update_result: projectId, rowId, updates -> true when the row was found and saved.
CommandReply update_result(const CommandContext& ctx);
// delete_row: projectId, rowId -> true when a row was removed; false for every failure.
CommandReply delete_row(const CommandContext& ctx);

// The table work of the two commands; the caller holds the project's write lock.
// Errors are "failed to update result row: {}".
Result<bool> update_result_row(const std::filesystem::path& projects_dir,
                               std::string_view project_id, std::string_view row_id,
                               ResultRow updates, const ScrambleKey& key);
bool delete_result_row(const std::filesystem::path& projects_dir, std::string_view project_id,
                       std::string_view row_id, const ScrambleKey& key);

}  // namespace qjv
