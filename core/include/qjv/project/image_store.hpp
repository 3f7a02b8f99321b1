#pragma once
// A project's images folder: stored images (scrambled, named by 8 random hexadecimal digits and
// an extension), the plain duplicate list ".hashes" (SHA-256 of each stored image's own bytes,
// one per line), and the preprocessing copies named after each image (".pp.jpg", ".tmp.jpg").
// The writers of .hashes are ProjectStore's (project_files.hpp).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qjv/common/result.hpp"
#include "qjv/project/encrypted_file.hpp"
#include "qjv/project/scramble.hpp"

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

// "data:image/{subtype};base64,{bytes}".
std::string image_data_url(std::string_view bytes, std::string_view subtype);

enum class ImportOutcome { Stored, Duplicate, Failed };

// A picked file that was not stored, with the operator's reason (zh-TW).
struct RefusedFile {
  std::string path;
  std::string reason;
};

struct UploadResult {
  std::size_t uploaded = 0;
  std::size_t skipped = 0;
  std::vector<RefusedFile> refused;
};

// The image as a data URL: the preprocessed copy when there is one (subtype "jpg"), else the
// stored image unscrambled. Errors: "Invalid path" or the read's I/O error message.
Result<std::string> get_image_data(const std::filesystem::path& projects_dir,
                                   std::string_view project_id, std::string_view filename,
                                   const ScrambleKey& key);

}  // namespace qjv
