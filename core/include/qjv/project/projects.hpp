#pragma once
// Projects: one folder per project id under the projects folder, holding data.csv, meta.txt
// ("{name}\n{created_at}", scrambled) and the images folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qjv/common/result.hpp"
#include "qjv/project/scramble.hpp"

namespace qjv {

struct ProjectSummary {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::uint64_t record_count = 0;

  bool operator==(const ProjectSummary&) const = default;
};

// {"id","name","created_at","updated_at","record_count"} in that order.
nlohmann::ordered_json to_json(const ProjectSummary& summary);

// RFC 3339 in local time with a numeric offset (never "Z"); the fraction only when non-zero,
// with 3, 6 or 9 digits, the fewest that show it.
std::string format_rfc3339_local(std::chrono::system_clock::time_point t);

// "{local %Y%m%d_%H%M%S}_{suffix}".
std::string make_project_id(std::chrono::system_clock::time_point t, std::string_view suffix);

// Draws the random part of a new project id (6 characters of a new UUID).
using IdSuffixSource = std::function<std::string()>;
std::string random_project_suffix();

// Longer names serve no batch description and only get cut in every list that shows them.
inline constexpr std::size_t kMaxProjectNameLength = 100;

// A name as the operator typed it, made fit to store: trimmed of white space; refused (with a
// zh-TW message) when blank, holding a line break or another control character, not valid
// UTF-8, or longer than kMaxProjectNameLength characters.
Result<std::string> check_project_name(std::string_view name);

// Makes a new project: its folder (never an existing one: a clash draws a new suffix), the
// images folder, data.csv with the header only, meta.txt. The error is the I/O error's message.
Result<ProjectSummary> create_project(const std::filesystem::path& projects_dir,
                                      const ScrambleKey& key, std::string_view name,
                                      std::chrono::system_clock::time_point now,
                                      const IdSuffixSource& draw_suffix = random_project_suffix);

// The project at `entry` (one entry of the projects folder), or nullopt when it is not one
// (no data.csv inside). `record_count`: the rows of its table when the caller has read them.
std::optional<ProjectSummary> read_project_info(
    const std::filesystem::path& entry, const ScrambleKey& key,
    std::optional<std::uint64_t> record_count = std::nullopt);

// Stable, by updated_at compared as text, greatest first.
void sort_projects_newest_first(std::vector<ProjectSummary>& projects);

// Every project, newest first; never fails (an unlistable folder gives none).
std::vector<ProjectSummary> load_project_list(const std::filesystem::path& projects_dir,
                                              const ScrambleKey& key);

// Replaces the name in meta.txt, keeping created_at. False for an invalid id, a project without
// meta.txt, or a failed write.
bool rename_project(const std::filesystem::path& projects_dir, const ScrambleKey& key,
                    std::string_view project_id, std::string_view name);

}  // namespace qjv
