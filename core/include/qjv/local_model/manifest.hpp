#pragma once
// manifest.json in the models folder: the download state of each model. Updates are serialised
// between threads and processes and replace the file atomically, so a running download and a
// deletion never lose each other's state and a reader never sees half a file.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qjv/common/result.hpp"
#include "qjv/local_model/catalogue.hpp"

namespace qjv {

struct Manifest {
  std::unordered_map<std::string, ModelStatus> models;
};

// Lenient as a whole: anything but a JSON object whose "models" maps ids to valid states gives an
// empty manifest. Other keys are ignored; of a repeated id the later entry wins.
Manifest parse_manifest(std::string_view text);
// Pretty-printed with two-space indentation, entries in the map's order.
std::string serialize_manifest(const Manifest& manifest);

// Never fails: a missing or unreadable file is an empty manifest.
Manifest load_manifest(const std::filesystem::path& models_dir);

// Records one model's state (creating the folder when missing). The error is the I/O error's
// text.
Status<> set_model_status(const std::filesystem::path& models_dir, const std::string& model_id,
                          const ModelStatus& status);

// The recorded state; NotDownloaded for an id the manifest does not hold.
ModelStatus model_status(const std::filesystem::path& models_dir, const std::string& model_id);

// folder / first / second: the path of a model file from the models folder, the model id and the
// file name.
std::filesystem::path join_model_path(const std::filesystem::path& folder, std::string_view first,
                                      std::string_view second);

// Start-up repair: every model left Downloading by an earlier run becomes NotDownloaded; write
// failures are ignored.
void reset_interrupted_downloads(const std::filesystem::path& models_dir);

}  // namespace qjv
