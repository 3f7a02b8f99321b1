#pragma once
// Which stored images of a project no result row records yet. There is no queue: the rows'
// source_files column records what has been read, and ".no_document" in the images folder the
// images an engine found no document in, so a later run with that engine leaves them alone.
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

// Plain text beside .hashes: one line "<image name>\t<engine id>" per image in which that engine
// found no document. Older readers of the folder pass over it as a hidden file.
inline constexpr const char* kNoDocumentFile = ".no_document";

// The pending images a run reading with `engine_id` reads: those that engine has not already found
// no document in. Another engine (a local model activated since) reads them again.
std::vector<std::filesystem::path> images_to_read(const ProjectStore& store,
                                                  const std::string& project_id,
                                                  const std::string& engine_id);

// Notes that `engine_id` found no document in the stored image `image_name`. A failed write is
// ignored: the image is then read again by the next run, as before.
void remember_no_document(const ProjectStore& store, const std::string& project_id,
                          const std::string& image_name, const std::string& engine_id);

}  // namespace qjv
