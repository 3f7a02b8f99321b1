#pragma once
// What a process that ended abruptly (a kill, a crash, a power cut) leaves in the projects folder,
// and the start-up pass that finishes or removes it. Only safe while no other process writes the
// folder: the caller holds the data folder's instance lock.
#include <cstddef>
#include <filesystem>

#include "qjv/project/scramble.hpp"

namespace qjv {

struct RecoveryReport {
  // Images whose store a kill cut off between recording their hash and taking their name.
  std::size_t finished_images = 0;
  // Temporary tables and images, plain working copies of images, half-written files.
  std::size_t removed_files = 0;
  // Deleted projects whose removal had not finished.
  std::size_t removed_deleted_projects = 0;
  // Folders of a project whose creation never wrote its table (no table, no metadata, no image).
  std::size_t removed_empty_projects = 0;

  bool operator==(const RecoveryReport&) const = default;
};

RecoveryReport recover_projects(const std::filesystem::path& projects_dir, const ScrambleKey& key);

}  // namespace qjv
