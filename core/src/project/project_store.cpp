#include "project/project_store.hpp"

#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "common/uuid.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"

namespace qjv {

namespace fs = std::filesystem;

LockedProject::LockedProject(const ProjectStore& store, std::string id,
                             std::shared_ptr<std::mutex> mutex)
    : store_(&store), id_(std::move(id)), mutex_(std::move(mutex)), hold_(*mutex_) {}

std::vector<ResultRow> LockedProject::read_rows() {
  const fs::path dir = store_->project_dir(id_);
  TableCheck table = store_->repair_if_needed(id_, check_table(dir, store_->key()));
  table_checked_ = true;
  table_damaged_ = table.state == TableState::Damaged;
  table_digest_.reset();
  if (table.state == TableState::Whole) table_digest_ = std::move(table.digest);
  return std::move(table.rows);
}

Status<IoError> LockedProject::write_rows(const std::vector<ResultRow>& rows) {
  if (!table_checked_) (void)read_rows();
  if (table_damaged_) {
    return fail(IoError{std::make_error_code(std::errc::io_error),
                        "資料表損毀且無法修復，已停止寫入以免覆寫原本的資料", true});
  }
  auto saved = save_table(store_->project_dir(id_), rows, store_->key(), table_digest_);
  if (!saved) return fail(std::move(saved).error());
  table_digest_ = std::move(saved).value();
  return ok();
}

std::optional<std::vector<std::string>> LockedProject::remove_row(std::string_view row_id) {
  auto rows = read_rows();
  auto files = remove_row_by_id(rows, row_id);
  if (!files || !write_rows(rows)) return std::nullopt;
  return files;
}

Result<bool, IoError> LockedProject::update_row(std::string_view row_id, const ResultRow& updates) {
  auto rows = read_rows();
  if (!qjv::update_row(rows, row_id, updates)) return false;
  if (auto written = write_rows(rows); !written) return fail(std::move(written).error());
  return true;
}

std::optional<std::vector<std::string>> LockedProject::read_hashes() const {
  return read_hash_lines(hashes_path(store_->root(), id_));
}

Result<ImportOutcome> LockedProject::store_image(std::string bytes, std::string_view extension) {
  std::error_code ec;
  if (!fs::exists(store_->project_dir(id_), ec)) return fail("Project not found");
  auto import = begin_image_import(store_->images_dir(id_));
  if (!import) return fail(import.error().message);
  return import_image(*import, std::move(bytes), extension, store_->key());
}

bool LockedProject::delete_result(std::string_view row_id) {
  auto files = remove_row(row_id);
  if (!files) return false;
  remove_row_images(store_->images_dir(id_), *files, store_->key());
  return true;
}

Result<UploadResult> ProjectStore::upload_files(std::string_view project_id,
                                                const std::vector<std::string>& file_paths,
                                                const UploadProgress& progress) {
  if (!is_valid_project_id(project_id)) return fail("Invalid project ID");
  std::error_code ec;
  if (!fs::exists(project_dir(project_id), ec)) return fail("Project not found");
  UploadResult result;
  for (std::size_t i = 0; i < file_paths.size(); ++i) {
    const std::string& path = file_paths[i];
    auto bytes = read_picked_image(path);
    if (!bytes) {
      result.refused.push_back({path, std::move(bytes).error()});
    } else {
      auto stored = lock(project_id).store_image(std::move(bytes).value(), upload_extension(path));
      if (!stored) return fail(std::move(stored).error());
      switch (*stored) {
        case ImportOutcome::Stored:
          ++result.uploaded;
          break;
        case ImportOutcome::Duplicate:
          ++result.skipped;
          break;
        case ImportOutcome::Failed:
          result.refused.push_back({path, "無法存入專案資料夾"});
          break;
      }
    }
    if (progress) progress(i + 1, file_paths.size());
  }
  return result;
}

ProjectStore::ProjectStore(fs::path root, ScrambleKey key) : root_(std::move(root)), key_(key) {}

fs::path ProjectStore::project_dir(std::string_view project_id) const {
  return qjv::project_dir(root_, project_id);
}

fs::path ProjectStore::images_dir(std::string_view project_id) const {
  return qjv::images_dir(root_, project_id);
}

void ProjectStore::on_table_repaired(std::function<void(const TableRepair&)> listener) {
  repaired_ = std::move(listener);
}

TableCheck ProjectStore::repair_if_needed(std::string_view project_id, TableCheck found) const {
  const fs::path dir = project_dir(project_id);
  if (!table_needs_repair(found, dir)) return found;
  auto repaired = repair_table(dir, project_id, found, key_, std::chrono::system_clock::now());
  if (!repaired) {
    std::fprintf(stderr, "table repair failed for project %s: %s\n",
                 std::string(project_id).c_str(), repaired.error().message.c_str());
    return found;
  }
  if (repaired_) repaired_(*repaired);
  return check_table(dir, key_);
}

LockedProject ProjectStore::lock(std::string_view project_id) const {
  std::shared_ptr<std::mutex> mutex;
  {
    std::lock_guard guard(locks_mutex_);
    auto slot = locks_.find(project_id);
    if (slot == locks_.end())
      slot = locks_.emplace(std::string(project_id), std::weak_ptr<std::mutex>()).first;
    mutex = slot->second.lock();
    if (!mutex) {
      mutex = std::make_shared<std::mutex>();
      slot->second = mutex;
      // Drop entries nobody holds any more so the map stays as small as the set of busy projects.
      for (auto it = locks_.begin(); it != locks_.end();) {
        it = it->second.expired() ? locks_.erase(it) : std::next(it);
      }
    }
  }
  // Waits outside the map's mutex, so a busy project never holds up another.
  return LockedProject(*this, std::string(project_id), std::move(mutex));
}

std::vector<ResultRow> ProjectStore::read_rows(std::string_view project_id) const {
  if (!is_valid_project_id(project_id)) return {};
  TableCheck table = check_table(project_dir(project_id), key_);
  if (table_needs_repair(table, project_dir(project_id))) return lock(project_id).read_rows();
  return std::move(table.rows);
}

Result<std::string> ProjectStore::image_data(std::string_view project_id,
                                             std::string_view filename) const {
  return get_image_data(root_, project_id, filename, key_);
}

Result<ProjectSummary> ProjectStore::create_project(std::string_view name,
                                                    std::chrono::system_clock::time_point now,
                                                    const IdSuffixSource& draw_suffix) {
  return qjv::create_project(root_, key_, name, now, draw_suffix);
}

std::vector<ProjectSummary> ProjectStore::list_projects() const {
  std::vector<ProjectSummary> projects;
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return projects;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string id = it->path().filename().string();
    if (!is_valid_project_id(id) || !it->is_directory(ec)) continue;
    TableCheck table = check_table(it->path(), key_);
    if (table_needs_repair(table, it->path())) {
      auto project = lock(id);
      table.rows = project.read_rows();
    }
    if (auto info = read_project_info(it->path(), key_, table.rows.size())) {
      projects.push_back(std::move(*info));
    }
  }
  sort_projects_newest_first(projects);
  return projects;
}

bool ProjectStore::rename_project(std::string_view project_id, std::string_view name) {
  return qjv::rename_project(root_, key_, project_id, name);
}

std::optional<fs::path> ProjectStore::retire_project(std::string_view project_id) {
  if (!is_valid_project_id(project_id)) return std::nullopt;
  LockedProject held = lock(project_id);
  const fs::path dir = project_dir(project_id);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  const fs::path deleting = root_ / kDeletingFolder;
  fs::create_directory(deleting, ec);
  // A random suffix: the same id may have been deleted before and its removal not finished.
  const fs::path moved = deleting / fmt::format("{}.{}", project_id, random_uuid_prefix(8));
  if (::rename(dir.c_str(), moved.c_str()) != 0) return std::nullopt;
  return moved;
}

void ProjectStore::remove_retired(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

bool ProjectStore::delete_project(std::string_view project_id) {
  auto moved = retire_project(project_id);
  if (!moved) return false;
  remove_retired(*moved);
  return true;
}

}  // namespace qjv
