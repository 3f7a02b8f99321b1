#pragma once
// The project and image commands of the page. Every read-modify-write of a project's data.csv or
// .hashes holds that project's write lock, so a command never undoes another writer's change.
#include <string_view>

#include "commands/command.hpp"

namespace qjv {

// delete_project while a run of the project is under way: refused before any file is touched.
inline constexpr std::string_view kDeleteWhileRunning =
    "此專案正在辨識中，請等待目前批次完成後再刪除";

// Sent while upload_files stores the picked files, after each one: `projectId`, `done`, `total`.
inline constexpr const char* kUploadProgressEvent = "upload-progress";

CommandReply create_project_command(const CommandContext& ctx);
CommandReply list_projects_command(const CommandContext& ctx);
CommandReply rename_project_command(const CommandContext& ctx);
CommandReply delete_project_command(const CommandContext& ctx);
CommandReply upload_files_command(const CommandContext& ctx);
CommandReply get_image_data_command(const CommandContext& ctx);
CommandReply delete_result_command(const CommandContext& ctx);

}  // namespace qjv
