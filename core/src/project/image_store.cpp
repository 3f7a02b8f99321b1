#include "project/image_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/sha256.hpp"
#include "image/image_check.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"
#include "project/result_table.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace fs = std::filesystem;

std::optional<std::string> file_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string image_artifact_name(std::string_view image_name, std::string_view artifact_ext) {
  std::string_view stem = image_name;
  if (file_extension(image_name)) stem = image_name.substr(0, image_name.rfind('.'));
  return fmt::format("{}.{}", stem, artifact_ext);
}

std::string upload_extension(std::string_view file_path) {
  const std::string name = fs::path(file_path).filename().string();
  auto ext = file_extension(name);
  if (!ext || !unicode::is_valid_utf8(*ext)) return "jpg";
  return *ext;
}

namespace {

std::vector<std::string> split_hash_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    const size_t stop = nl == std::string_view::npos ? text.size() : nl;
    size_t end = stop;
    if (nl != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    if (end > start) lines.emplace_back(text.substr(start, end - start));
    start = stop + 1;
  }
  return lines;
}

bool remove_quietly_if_missing(const fs::path& p, std::string& error_text) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return true;
  error_text = io_error_from_errno(errno).message;
  return false;
}

// The name stem that a file's working copies share: everything before the first ".".
std::string_view name_stem(std::string_view name) {
  return name.substr(0, name.find('.'));
}

}  // namespace

std::optional<std::vector<std::string>> read_hash_lines(const fs::path& hashes_file) {
  auto text = read_plain_file(hashes_file);
  if (!text) return std::nullopt;
  // A line damaged by a cut or stray bytes cannot match a hash; the others still count.
  std::vector<std::string> lines = split_hash_lines(*text);
  std::erase_if(lines, [](const std::string& line) { return !unicode::is_valid_utf8(line); });
  return lines;
}

Status<IoError> write_hash_lines(const fs::path& hashes_file,
                                 const std::vector<std::string>& hashes) {
  std::string text;
  text.reserve(hashes.size() * 65);
  for (const auto& h : hashes) {
    text += h;
    text += '\n';
  }
  return write_file_atomically(hashes_file, text);
}

Status<IoError> append_hash_line(const fs::path& hashes_file, std::string_view hash) {
  const int fd = ::open(hashes_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_error_from_errno(errno));
  std::string line;
  // A line cut short by a crash gets its own end, so it never swallows the new hash.
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    line.push_back('\n');
  }
  line.append(hash);
  line.push_back('\n');
  Status<IoError> done = ok();
  std::string_view rest = line;
  while (done && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = fail(io_error_from_errno(n < 0 ? errno : EIO));
    } else {
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  while (done && ::fdatasync(fd) != 0) {
    if (errno != EINTR) done = fail(io_error_from_errno(errno));
  }
  ::close(fd);
  return done;
}

std::string image_data_url(std::string_view bytes, std::string_view subtype) {
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(n));
  return fmt::format("data:image/{};base64,{}", subtype, encoded);
}

Result<ImageImport, IoError> begin_image_import(const fs::path& images_folder) {
  std::error_code ec;
  fs::create_directories(images_folder, ec);
  if (ec) return fail(IoError{ec, ec.message()});
  ImageImport import;
  import.dir = images_folder;
  if (auto lines = read_hash_lines(images_folder / ".hashes")) {
    import.known_hashes.insert(lines->begin(), lines->end());
  }
  for (fs::directory_iterator it(images_folder, ec), end; !ec && it != end; it.increment(ec)) {
    import.used_stems.emplace(name_stem(it->path().filename().string()));
  }
  return import;
}

ImportOutcome import_image(ImageImport& import, std::string bytes, std::string_view extension,
                           const ScrambleKey& key) {
  std::string hash = sha256_hex(bytes);
  if (import.known_hashes.count(hash)) {
    ++import.skipped;
    return ImportOutcome::Duplicate;
  }
  // A new name never replaces a stored image: on a clash, draw again.
  std::string stem;
  do {
    stem = import.draw_name();
  } while (import.used_stems.count(stem));
  const fs::path target = import.dir / fmt::format("{}.{}", stem, extension);
  const fs::path hashes_file = import.dir / ".hashes";
  // The hash goes to .hashes once the image is whole on disk and before it takes its name, so a
  // kill at any moment never lets the same bytes in twice: an image whose rename a kill cut off
  // is finished at the next start from its hash (recover_projects).
  bool recorded = false;
  auto written = write_encrypted_consuming(target, std::move(bytes), key, [&] {
    auto appended = append_hash_line(hashes_file, hash);
    recorded = appended.ok();
    return appended;
  });
  if (!written) {
    if (recorded) {
      // The image never took its name: its hash must not turn the next upload away.
      if (auto lines = read_hash_lines(hashes_file)) {
        std::erase(*lines, hash);
        (void)write_hash_lines(hashes_file, *lines);
      }
    }
    std::fputs(
        fmt::format("write_encrypted failed for {}: {}\n", target.string(), written.error().message)
            .c_str(),
        stderr);
    return ImportOutcome::Failed;
  }
  import.used_stems.insert(std::move(stem));
  import.known_hashes.insert(std::move(hash));
  ++import.uploaded;
  return ImportOutcome::Stored;
}

Result<std::string> read_picked_image(const std::string& path) {
  // A NUL would cut the path short and name another file: such a path cannot be read.
  if (path.find('\0') != std::string::npos) return fail("檔案路徑無效");
  // A FIFO, a device, a socket or a folder is refused before it is opened.
  std::error_code ec;
  if (const auto st = fs::status(path, ec); !ec && !fs::is_regular_file(st)) {
    return fail("不是一般檔案（如管道、裝置或資料夾）");
  }
  auto bytes = read_plain_file(path);
  if (!bytes) return fail(fmt::format("無法讀取檔案（{}）", bytes.error().message));
  if (auto image = check_image_bytes(*bytes); !image) return fail(std::move(image.error().reason));
  return std::move(bytes).value();
}

Result<std::string> get_image_data(const fs::path& projects_dir, std::string_view project_id,
                                   std::string_view filename, const ScrambleKey& key) {
  if (!is_valid_project_id(project_id) || !is_valid_project_id(filename)) {
    return fail("Invalid path");
  }
  const fs::path folder = images_dir(projects_dir, project_id);
  const fs::path preprocessed = folder / image_artifact_name(filename, "pp.jpg");
  std::error_code ec;
  if (fs::exists(preprocessed, ec)) {
    auto bytes = read_plain_file(preprocessed);
    if (!bytes) return fail(bytes.error().message);
    return image_data_url(*bytes, "jpg");
  }
  auto bytes = read_encrypted(folder / filename, key);
  if (!bytes) return fail(bytes.error().message);
  return image_data_url(*bytes, file_extension(filename).value_or("jpg"));
}

void remove_row_images(const fs::path& folder, const std::vector<std::string>& files,
                       const ScrambleKey& key) {
  std::unordered_set<std::string> removed_hashes;
  for (const std::string& name : files) {
    // Names come from the table, which a person can edit: none may leave the images folder.
    if (!is_valid_project_id(name)) continue;
    const fs::path image = folder / name;
    if (auto bytes = read_encrypted(image, key)) removed_hashes.insert(sha256_hex(*bytes));
    std::string error;
    if (!remove_quietly_if_missing(image, error)) {
      std::fputs(fmt::format("failed to remove image {}: {}\n", image.string(), error).c_str(),
                 stderr);
    }
    for (const char* ext : {"pp.jpg", "tmp.jpg"}) {
      const fs::path copy = folder / image_artifact_name(name, ext);
      if (!remove_quietly_if_missing(copy, error)) {
        std::fputs(
            fmt::format("failed to remove {} artifact {}: {}\n", ext, copy.string(), error).c_str(),
            stderr);
      }
    }
  }

  if (!removed_hashes.empty()) {
    const fs::path hashes_file = folder / ".hashes";
    if (auto lines = read_hash_lines(hashes_file)) {
      std::vector<std::string> kept;
      for (auto& line : *lines) {
        if (!removed_hashes.count(line)) kept.push_back(std::move(line));
      }
      (void)write_hash_lines(hashes_file, kept);
    }
  }
}

}  // namespace qjv
