/*
 * Keeps one status per model id in a JSON file inside the models directory. Changes go through
 * set_model_status, which takes the lock file, reloads the manifest, alters one entry and swaps in
 * the whole new file by rename. Readers take no lock and rely on that rename to see either the old
 * contents or the new. A manifest that is absent or malformed reads as empty, so a model looked up
 * in it counts as not downloaded.
 */
#include "local_model/manifest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "local_model/file_lock.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestFile = "manifest.json";
// Held for a whole read-modify-write of the manifest.
constexpr const char* kManifestLockFile = ".manifest.lock";
// Lives in the same directory as the manifest, since rename cannot cross file systems.
constexpr const char* kManifestTempFile = ".manifest.json.tmp";

std::string os_text(int err) {
  return std::generic_category().message(err);
}

// Replaces `target` with `bytes` through a temporary file beside it: full flush, then rename.
// Only called with the manifest lock held, so one temporary name serves every writer.
Status<> replace_file(const fs::path& target, const fs::path& temp, std::string_view bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(os_text(errno));
  Status<> written = ok();
  std::size_t done = 0;
  // write may take fewer bytes than asked, so `done` advances by what was accepted. EINTR leaves
  // `written` ok and the loop tries again; another error ends it.
  while (written && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) written = fail(os_text(errno));
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so the manifest's name does not come to point at data still waiting
  // to reach the disk.
  if (written && ::fsync(fd) != 0) written = fail(os_text(errno));
  // Closed even after a failure, but the first error is the one reported.
  if (::close(fd) != 0 && written) written = fail(os_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(os_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

Manifest parse_manifest(std::string_view text) {
  // Strict parse: invalid UTF-8 and text after the closing brace are errors.
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return {};
  auto models = j.find("models");
  if (models == j.end() || !models->is_object()) return {};
  Manifest m;
  for (const auto& [id, value] : models->items()) {
    auto status = parse_model_status(value);
    // One unreadable status discards the whole manifest, not just its own entry.
    if (!status) return {};
    m.models[id] = std::move(*status);
  }
  return m;
}

std::string serialize_manifest(const Manifest& manifest) {
  nlohmann::ordered_json models = nlohmann::ordered_json::object();
  for (const auto& [id, status] : manifest.models)
    models[id] = to_json(status);
  nlohmann::ordered_json j;
  j["models"] = std::move(models);
  return j.dump(2);
}

Manifest load_manifest(const fs::path& models_dir) {
  std::ifstream in(models_dir / kManifestFile, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return parse_manifest(text.str());
}

Status<> set_model_status(const fs::path& models_dir, const std::string& model_id,
                          const ModelStatus& status) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return fail(ec.message());
  // The lock sits on a separate file because the rename replaces the manifest itself: a lock on
  // the manifest would stay with the replaced file.
  auto lock = lock_file(models_dir / kManifestLockFile);
  if (!lock) return fail(std::move(lock).error());
  // Loaded only once the lock is held; otherwise a change saved by another writer in between would
  // be overwritten.
  Manifest m = load_manifest(models_dir);
  m.models[model_id] = status;
  return replace_file(models_dir / kManifestFile, models_dir / kManifestTempFile,
                      serialize_manifest(m));
}

ModelStatus model_status(const fs::path& models_dir, const std::string& model_id) {
  Manifest m = load_manifest(models_dir);
  auto it = m.models.find(model_id);
  return it == m.models.end() ? ModelStatus::not_downloaded() : it->second;
}

fs::path join_model_path(const fs::path& folder, std::string_view first, std::string_view second) {
  return folder / fs::path(std::string(first)) / fs::path(std::string(second));
}

void reset_interrupted_downloads(const fs::path& models_dir) {
  // Walks a snapshot loaded once, while set_model_status reloads and rewrites the file for each
  // reset entry.
  for (const auto& [id, status] : load_manifest(models_dir).models) {
    if (status.kind == ModelStatus::Kind::Downloading) {
      (void)set_model_status(models_dir, id, ModelStatus::not_downloaded());
    }
  }
}

}  // namespace qjv
