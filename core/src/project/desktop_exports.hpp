#pragma once
// Writers behind the desktop export commands. The page builds the content; these only write it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qjv {

// Writes `content` unchanged (created or truncated, mode 0666 before the umask). Not scrambled and
// not atomic: the operator chose the path. The error is the operating system's text.
Status<> write_csv_export(const std::filesystem::path& path, const std::string& content);

// One worksheet: optional title (merged over the header columns), a gap row, the header row, then
// every value as a text cell. The error is the XLSX writer's text; nothing is saved on failure.
Status<> write_xlsx_export(const std::filesystem::path& path,
                           const std::optional<std::string>& title,
                           const std::vector<std::string>& headers,
                           const std::vector<std::vector<std::string>>& rows);

}  // namespace qjv
