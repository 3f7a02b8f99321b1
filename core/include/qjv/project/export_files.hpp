#pragma once
// The export files the operator saves: CSV text and an Excel workbook. The page builds the
// content; these only write it. Both replace the chosen file atomically: they write a temporary
// file in the same folder, flush it to disk and rename it over the target, so a crash or a full
// disk never leaves the operator's earlier file cut short. Failures are told in zh-TW with the
// system's own text as detail.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qjv/common/result.hpp"

namespace qjv {

// `notes_dir`: where each export notes the temporary file it writes beside the target until the
// file is renamed into place or removed, so that a process killed meanwhile leaves nothing the
// next start cannot find (remove_unfinished_exports). Empty: no note.

// Writes `content` unchanged (mode 0666 before the umask), not scrambled.
Status<> write_csv_export(const std::filesystem::path& path, const std::string& content,
                          const std::filesystem::path& notes_dir = {});

// One worksheet: optional title (merged over the header columns), a gap row, the header row, then
// every value as a text cell. Nothing replaces the target on failure.
Status<> write_xlsx_export(const std::filesystem::path& path,
                           const std::optional<std::string>& title,
                           const std::vector<std::string>& headers,
                           const std::vector<std::vector<std::string>>& rows,
                           const std::filesystem::path& notes_dir = {});

// Removes the temporary files that the notes under `notes_dir` name, and the notes: what exports
// cut short by a kill left in the operator's folders. Only while no export runs (at start-up,
// under the data folder's lock). Returns how many files were removed.
std::size_t remove_unfinished_exports(const std::filesystem::path& notes_dir);

// What went wrong with a file the operator chose, for an operating-system error number: a zh-TW
// sentence followed by `detail` in full-width brackets ("找不到要儲存的資料夾（No such file or
// directory）").
std::string export_error_message(int err, const std::string& detail);

}  // namespace qjv
