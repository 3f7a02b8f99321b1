#pragma once
// Editing and removing one row of a project's result table.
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

// The table work of the two commands, on the project as locked by the caller.
// Errors are the operator's text (operator_text); the detail goes to standard error.
Result<bool> update_result_row(LockedProject& project, std::string_view row_id, ResultRow updates);
bool delete_result_row(LockedProject& project, std::string_view row_id);

}  // namespace qjv
