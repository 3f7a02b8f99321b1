#pragma once
// Which stored images of a project no result row records yet. There is no queue: the rows'
// source_files column is the only record of what has been read.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qjv/project.hpp"

namespace qjv {

// True for files the application writes beside the stored images (the preprocessing copies, the
// atomic-write temporaries, hidden files): never an image to read.
bool is_working_copy(const std::string& file_name);

// Walks the images folder in listing order and yields the full paths of the jpg/jpeg/png files
// that are neither working copies nor in `recorded`. An unreadable folder yields nothing.
std::vector<std::filesystem::path> list_image_files(const std::filesystem::path& images_dir,
                                                    const std::set<std::string>& recorded);

// Every piece of every row's source_files, split at "|" as stored (no trimming).
std::set<std::string> recorded_image_names(const ProjectStore& store,
                                           const std::string& project_id);

// The images of the project that no row records; never fails.
std::vector<std::filesystem::path> pending_images(const ProjectStore& store,
                                                  const std::string& project_id);

}  // namespace qjv
