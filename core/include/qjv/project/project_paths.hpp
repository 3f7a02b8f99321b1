#pragma once
// Where each file of a project lives, and the one check every outside id or file name passes
// before it becomes part of a path.
#include <filesystem>
#include <string_view>

namespace qjv {

// The folder inside the projects folder where a deleted project waits for its removal: out of
// the list from the moment it is renamed there, and no command can address it.
inline constexpr std::string_view kDeletingFolder = ".deleting";

// Not empty, no "/", "\" or NUL, neither "." nor "..", and not kDeletingFolder: a single path
// component that stays inside its folder. Applied to project ids and to image file names.
bool is_valid_project_id(std::string_view id);

inline std::filesystem::path project_dir(const std::filesystem::path& projects_dir,
                                         std::string_view id) {
  return projects_dir / id;
}
inline std::filesystem::path data_csv_path(const std::filesystem::path& projects_dir,
                                           std::string_view id) {
  return project_dir(projects_dir, id) / "data.csv";
}
inline std::filesystem::path meta_path(const std::filesystem::path& projects_dir,
                                       std::string_view id) {
  return project_dir(projects_dir, id) / "meta.txt";
}
inline std::filesystem::path images_dir(const std::filesystem::path& projects_dir,
                                        std::string_view id) {
  return project_dir(projects_dir, id) / "images";
}
inline std::filesystem::path hashes_path(const std::filesystem::path& projects_dir,
                                         std::string_view id) {
  return images_dir(projects_dir, id) / ".hashes";
}

}  // namespace qjv
