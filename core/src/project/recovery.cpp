#include "project/recovery.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/sha256.hpp"
#include "project/encrypted_file.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

// The target's name when `name` is a temporary file of an atomic write (".{target}.tmp.{pid}",
// encrypted_temp_path), else nullopt.
std::optional<std::string> temp_target(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp.";
  const auto at = name.rfind(kTmp);
  if (name.size() < 2 || name.front() != '.' || at == std::string_view::npos || at < 2) {
    return std::nullopt;
  }
  const std::string_view pid = name.substr(at + kTmp.size());
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name.substr(1, at - 1));
}

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path());
  }
  return out;
}

bool remove_file(const fs::path& p) {
  std::error_code ec;
  return fs::remove(p, ec);
}

void recover_images(const fs::path& images, const ScrambleKey& key, RecoveryReport& report) {
  std::optional<std::unordered_set<std::string>> recorded;
  for (const fs::path& entry : entries_of(images)) {
    const std::string name = entry.filename().string();
    // The run's plain, unscrambled copy of an identity photo: never left lying about.
    if (ends_with_ascii_nocase(name, ".tmp.jpg")) {
      report.removed_files += remove_file(entry);
      continue;
    }
    const auto target = temp_target(name);
    if (!target) continue;
    std::error_code ec;
    if (*target != ".hashes" && is_valid_project_id(*target) && !fs::exists(images / *target, ec)) {
      // An image is renamed into place only after its hash is on disk (import_image): a hash on
      // record means this file is whole and was meant to be stored.
      if (!recorded) {
        recorded.emplace();
        if (auto lines = read_hash_lines(images / ".hashes")) {
          recorded->insert(lines->begin(), lines->end());
        }
      }
      auto bytes = read_encrypted(entry, key);
      if (bytes && !bytes->empty() && recorded->count(sha256_hex(*bytes)) &&
          ::rename(entry.c_str(), (images / *target).c_str()) == 0) {
        ++report.finished_images;
        continue;
      }
    }
    report.removed_files += remove_file(entry);
  }
}

void recover_project(const fs::path& dir, const ScrambleKey& key, RecoveryReport& report) {
  bool only_an_images_folder = true;
  for (const fs::path& entry : entries_of(dir)) {
    const std::string name = entry.filename().string();
    if (temp_target(name)) {
      report.removed_files += remove_file(entry);
    } else if (name != "images") {
      only_an_images_folder = false;
    }
  }
  const fs::path images = dir / "images";
  std::error_code ec;
  if (fs::is_directory(images, ec)) recover_images(images, key, report);
  // A create writes the table before the metadata; with neither and no image, it never finished.
  if (only_an_images_folder && entries_of(images).empty()) {
    fs::remove_all(dir, ec);
    if (!ec) ++report.removed_empty_projects;
  }
}

}  // namespace

RecoveryReport recover_projects(const fs::path& projects_dir, const ScrambleKey& key) {
  RecoveryReport report;
  for (const fs::path& entry : entries_of(projects_dir)) {
    std::error_code ec;
    if (entry.filename() == kDeletingFolder) {
      report.removed_deleted_projects += entries_of(entry).size();
      fs::remove_all(entry, ec);
      continue;
    }
    if (fs::is_directory(entry, ec) && !fs::is_symlink(entry, ec)) {
      recover_project(entry, key, report);
    }
  }
  return report;
}

}  // namespace qjv
