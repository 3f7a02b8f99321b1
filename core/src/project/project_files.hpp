#pragma once
// The unlocked routines behind ProjectStore: rows changed in memory, and the images folder and
// .hashes read or rewritten without the project's write lock. Only the store and the tests of
// these routines use them.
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
#include "project/image_store.hpp"
#include "project/scramble.hpp"
#include "qjv/columns.hpp"

namespace qjv {

// Removes the first row with this row_id from `rows` and returns its image file names; nullopt
// when no row has the id.
std::optional<std::vector<std::string>> remove_row_by_id(std::vector<ResultRow>& rows,
                                                         std::string_view row_id);

// Sets the stored columns among `updates` (other keys ignored) in the first row of `rows` with
// this row_id; false when no row has it.
bool update_row(std::vector<ResultRow>& rows, std::string_view row_id, const ResultRow& updates);

// The lines of .hashes, in file order, empty ones and ones that are not valid UTF-8 dropped;
// nullopt when the file cannot be read.
std::optional<std::vector<std::string>> read_hash_lines(const std::filesystem::path& hashes_file);

// Replaces .hashes with these hashes, one per line, atomically.
Status<IoError> write_hash_lines(const std::filesystem::path& hashes_file,
                                 const std::vector<std::string>& hashes);

// Adds one hash to .hashes and flushes it to disk.
Status<IoError> append_hash_line(const std::filesystem::path& hashes_file, std::string_view hash);

// One batch of new images going into one images folder: the known hashes are read once, and each
// new image is checked against them, stored, and its hash appended to .hashes at once.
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

// Stores `bytes` (consumed: scrambled in place) under a new name with `extension` unless their
// hash is known, and records the hash. A failed write is reported on standard error and counts
// nowhere. Empty content must be filtered by the caller.
ImportOutcome import_image(ImageImport& import, std::string bytes, std::string_view extension,
                           const ScrambleKey& key);

// The bytes of a file the operator picked, or why it cannot be stored (zh-TW): a path that cannot
// be read, an empty file, or one that is not an image the decoder takes (by its header;
// check_image_bytes). Anything but a regular file is refused from its status, before an open.
Result<std::string> read_picked_image(const std::string& path);

// Removes the images a removed row named (names that would leave the folder are passed over),
// their working copies, and their hashes from .hashes. Failures are told on standard error.
void remove_row_images(const std::filesystem::path& images_folder,
                       const std::vector<std::string>& files, const ScrambleKey& key);

}  // namespace qjv
