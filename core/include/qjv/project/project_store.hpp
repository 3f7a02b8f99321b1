#pragma once
// The projects folder under one owner: its scramble key and each project's write lock. Every
// write of a project's data.csv or .hashes goes through a LockedProject, which holds that
// project's lock for as long as it lives, so a read-modify-write never loses another writer's
// change and no writer can forget the lock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qjv/columns.hpp"
#include "qjv/common/result.hpp"
#include "qjv/project/encrypted_file.hpp"
#include "qjv/project/image_store.hpp"
#include "qjv/project/projects.hpp"
#include "qjv/project/scramble.hpp"
#include "qjv/project/table_file.hpp"

namespace qjv {

class ProjectStore;

// Told after each file of an upload: how many are done, of how many.
using UploadProgress = std::function<void(std::size_t done, std::size_t total)>;

// One project's files while its write lock is held; made only by ProjectStore::lock. It must not
// outlive its store.
class LockedProject {
 public:
  LockedProject(LockedProject&&) noexcept = default;
  LockedProject& operator=(LockedProject&&) noexcept = default;

  const std::string& id() const { return id_; }

  // data.csv. A table that does not read whole is repaired first (repair_table; the store's
  // repair listener is told), so every write of the hold starts from a whole table; a missing
  // table of a project with nothing in it reads as no rows.
  std::vector<ResultRow> read_rows();
  // Saves the rows as the table's next generation. Refused while the table is damaged and could
  // not be repaired.
  Status<IoError> write_rows(const std::vector<ResultRow>& rows);
  // Removes the first row with this row_id and returns its image file names; nullopt when no row
  // has the id or the rewrite failed (the file then keeps its previous content).
  std::optional<std::vector<std::string>> remove_row(std::string_view row_id);
  // Sets the stored columns among `updates` in the first row with this row_id; false when no row
  // has it (nothing is written).
  Result<bool, IoError> update_row(std::string_view row_id, const ResultRow& updates);

  // The lines of .hashes; nullopt when it cannot be read.
  std::optional<std::vector<std::string>> read_hashes() const;
  // Stores one image given as bytes (a LAN upload, say) unless its hash is already in .hashes,
  // and adds its hash there. Errors: "Project not found" or the images folder's I/O error.
  Result<ImportOutcome> store_image(std::string bytes, std::string_view extension);
  // Removes a row with its images, their working copies and hashes; see delete_result.
  bool delete_result(std::string_view row_id);

 private:
  friend class ProjectStore;

  // Told after each file of an upload: how many are done, of how many.
  using UploadProgress = std::function<void(std::size_t done, std::size_t total)>;
  LockedProject(const ProjectStore& store, std::string id, std::shared_ptr<std::mutex> mutex);

  const ProjectStore* store_;
  std::string id_;
  // The table as this hold last read or wrote it: checked, its digest when whole.
  bool table_checked_ = false;
  bool table_damaged_ = false;
  std::optional<std::string> table_digest_;
  // Declared before the hold, so the mutex outlives it.
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> hold_;
};

class ProjectStore {
 public:
  ProjectStore(std::filesystem::path root, ScrambleKey key);
  ProjectStore(const ProjectStore&) = delete;
  ProjectStore& operator=(const ProjectStore&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Told of every table repair (under the project's write lock, on the repairing thread).
  void on_table_repaired(std::function<void(const TableRepair&)> listener);
  const ScrambleKey& key() const { return key_; }
  std::filesystem::path project_dir(std::string_view project_id) const;
  std::filesystem::path images_dir(std::string_view project_id) const;

  // Waits for the project's write lock and holds it in the returned LockedProject. The id must
  // pass is_valid_project_id. Holders of the same id at the same time share one mutex.
  LockedProject lock(std::string_view project_id) const;

  // Runs fn(LockedProject&) under the project's write lock and returns its result.
  template <typename F>
  decltype(auto) with_project_lock(std::string_view project_id, F&& fn) {
    LockedProject project = lock(project_id);
    return std::forward<F>(fn)(project);
  }

  // Stores the image files at these paths in the project, unless their content is already there.
  // Each file is read and checked without the project's write lock and stored under it, so a
  // long upload holds back a save or a run for one image's store at most. A file that cannot be
  // read, is empty, is no image the decoder takes or cannot be stored is refused with its reason
  // (read_picked_image). Errors: "Invalid project ID", "Project not found" (also when the project
  // goes meanwhile), or the images folder's I/O error.
  Result<UploadResult> upload_files(std::string_view project_id,
                                    const std::vector<std::string>& file_paths,
                                    const UploadProgress& progress = {});

  // Reads take no lock: every write replaces the file whole, so a reader sees one version. A
  // table that does not read whole is repaired under the lock first, as LockedProject does.
  std::vector<ResultRow> read_rows(std::string_view project_id) const;
  // See get_image_data.
  Result<std::string> image_data(std::string_view project_id, std::string_view filename) const;

  Result<ProjectSummary> create_project(std::string_view name,
                                        std::chrono::system_clock::time_point now,
                                        const IdSuffixSource& draw_suffix = random_project_suffix);
  // Every project, newest first, each table checked (and repaired) as read_rows does: a project
  // whose table is missing is listed again once its table is back.
  std::vector<ProjectSummary> list_projects() const;
  // meta.txt has no other writer than this and create_project, so it takes no lock.
  bool rename_project(std::string_view project_id, std::string_view name);
  // Moves the project's folder out of the list (into kDeletingFolder) in one rename, under its
  // write lock, so no table or hash write is half done when it goes and a kill leaves either the
  // whole project listed or none of it (recover_projects removes what is left). Returns where
  // the folder went; nullopt for an invalid id, a missing folder or a failed rename.
  std::optional<std::filesystem::path> retire_project(std::string_view project_id);
  // Removes a folder that retire_project moved; what a failure leaves goes at the next start.
  static void remove_retired(const std::filesystem::path& folder);
  // Both at once. False for an invalid id, a missing folder or a failed rename.
  bool delete_project(std::string_view project_id);

 private:
  friend class LockedProject;
  // Repairs the project's table when `found` says it must be, telling the listener.
  TableCheck repair_if_needed(std::string_view project_id, TableCheck found) const;

  std::filesystem::path root_;
  ScrambleKey key_;
  std::function<void(const TableRepair&)> repaired_;
  mutable std::mutex locks_mutex_;
  mutable std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> locks_;
};

}  // namespace qjv
