#pragma once
// A project's images folder: stored images (scrambled, named by 8 random hexadecimal digits and
// an extension), the plain duplicate list ".hashes" (SHA-256 of each stored image's own bytes,
// one per line), and the preprocessing copies named after each image (".pp.jpg", ".tmp.jpg").
// None of these routines locks: writers of one project's .hashes hold its write lock.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "project/encrypted_file.hpp"
#include "project/scramble.hpp"

namespace qjv {

// The extension of a file name as a path library sees it: the text after the last ".", where a
// dot that begins the name does not count ("a.png" gives "png", ".png" and "a" give nothing,
// "a." gives the empty text).
std::optional<std::string> file_extension(std::string_view file_name);

// The name of an image's working copy: its extension replaced by `artifact_ext` ("pp.jpg" for the
// preprocessed copy, "tmp.jpg" for the temporary one), so "a1b2c3d4.png" gives "a1b2c3d4.pp.jpg".
std::string image_artifact_name(std::string_view image_name, std::string_view artifact_ext);

// The extension a picked file is stored with: its own, as written, or "jpg" when it has none or
// it is not valid UTF-8.
std::string upload_extension(std::string_view file_path);

// The lines of .hashes, in file order, empty ones dropped; nullopt when the file cannot be read
// or is not valid UTF-8.
std::optional<std::vector<std::string>> read_hash_lines(const std::filesystem::path& hashes_file);

// Writes hashes one per line, plainly and in place.
Status<IoError> write_hash_lines(const std::filesystem::path& hashes_file,
                                 const std::vector<std::string>& hashes);

// "data:image/{subtype};base64,{bytes}".
std::string image_data_url(std::string_view bytes, std::string_view subtype);

// One batch of new images going into one images folder: the known hashes are read once, each new
// image is checked against them and stored, and .hashes is rewritten once at the end.
struct ImageImport {
  std::filesystem::path dir;
  std::unordered_set<std::string> known_hashes;
  // Name stems already taken (stored images and their copies), so a new name never replaces a
  // file nor shares working copies with another image.
  std::unordered_set<std::string> used_stems;
  std::size_t uploaded = 0;
  std::size_t skipped = 0;
  // Draws the 8 hexadecimal digits of a new name.
  std::function<std::string()> draw_name = [] { return random_uuid_prefix(8); };
};

// Creates the images folder when missing, reads .hashes and lists the folder.
Result<ImageImport, IoError> begin_image_import(const std::filesystem::path& images_folder);

enum class ImportOutcome { Stored, Duplicate, Failed };

// Stores `bytes` (consumed: scrambled in place) under a new name with `extension` unless their
// hash is known. A failed write is reported on standard error and counts nowhere. Empty content
// must be filtered by the caller.
ImportOutcome import_image(ImageImport& import, std::string bytes, std::string_view extension,
                           const ScrambleKey& key);

// Rewrites .hashes when something was stored; a failure of that write is ignored.
void finish_image_import(const ImageImport& import);

struct UploadResult {
  std::size_t uploaded = 0;
  std::size_t skipped = 0;
};

// Stores the image files at `file_paths` in the project. Unreadable and empty files are passed
// over. Errors: "Invalid project ID", "Project not found", or the images folder's I/O error.
Result<UploadResult> upload_files(const std::filesystem::path& projects_dir,
                                  std::string_view project_id,
                                  const std::vector<std::string>& file_paths,
                                  const ScrambleKey& key);

// The image as a data URL: the preprocessed copy when there is one (subtype "jpg"), else the
// stored image unscrambled. Errors: "Invalid path" or the read's I/O error message.
Result<std::string> get_image_data(const std::filesystem::path& projects_dir,
                                   std::string_view project_id, std::string_view filename,
                                   const ScrambleKey& key);

// Removes a row and its images, their working copies and their hashes. False for an invalid id
// or when no row was removed; true once the row is gone, whatever happened to the files.
bool delete_result(const std::filesystem::path& projects_dir, std::string_view project_id,
                   std::string_view row_id, const ScrambleKey& key);

}  // namespace qjv
