// A real process killed part-way through an upload or a project's deletion, then the start-up
// pass (recover_projects) as the next launch runs it: nothing stored twice, nothing half deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.hpp"
#include "core/project/store_test_support.hpp"
#include "project/encrypted_file.hpp"
#include "project/image_store.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"
#include "project/project_store.hpp"
#include "project/recovery.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::image_bytes;
using testing_support::kill_helper_process;
using testing_support::listing;
using testing_support::ScratchDir;
using testing_support::spit;
using testing_support::start_helper_process;

const ScrambleKey& kKey = DEFAULT_SCRAMBLE_KEY;
constexpr char kProjectsEnv[] = "QJV_TEST_KILL_PROJECTS";
constexpr char kPickedEnv[] = "QJV_TEST_KILL_PICKED";
constexpr int kUploadCount = 50;
constexpr int kDeleteImageCount = 3000;
constexpr auto kHelperDeadline = std::chrono::seconds(60);

std::vector<std::string> picked_paths(const fs::path& picked) {
  std::vector<std::string> paths;
  for (const auto& name : listing(picked))
    paths.push_back((picked / name).string());
  return paths;
}

// Stored images only: no .hashes, no working copy, no temporary file.
std::vector<fs::path> stored_images(const fs::path& images) {
  std::vector<fs::path> out;
  for (const auto& name : listing(images)) {
    if (name.front() != '.' && name.find(".tmp") == std::string::npos) out.push_back(images / name);
  }
  return out;
}

std::size_t files_under(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    n += it->is_regular_file(ec);
  }
  return n;
}

// Polls until `ready` holds, then kills the helper; true when the kill cut its work short.
template <typename Ready>
bool kill_when(pid_t helper, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kHelperDeadline;
  while (!ready() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  return kill_helper_process(helper);
}

// The killed process's work: every picked file into project "p".
TEST(KillHelper, DISABLED_Upload) {
  const char* projects = std::getenv(kProjectsEnv);
  const char* picked = std::getenv(kPickedEnv);
  ASSERT_TRUE(projects && picked);
  ASSERT_TRUE(ProjectStore(projects, kKey).upload_files("p", picked_paths(picked)));
}

TEST(KillHelper, DISABLED_DeleteProject) {
  const char* projects = std::getenv(kProjectsEnv);
  ASSERT_TRUE(projects);
  ProjectStore store(projects, kKey);
  ASSERT_TRUE(store.delete_project("p"));
}

// A kill during an upload of 50, then the same 50 again after the next start: every image is
// stored exactly once, and .hashes lists each once.
TEST(KillDuringWork, UploadNeverLetsAFileInTwice) {
  ScratchDir dir;
  const fs::path projects = dir.path() / "projects";
  const fs::path picked = dir.path() / "picked";
  fs::create_directories(projects / "p");
  fs::create_directories(picked);
  for (int i = 0; i < kUploadCount; ++i) {
    spit(picked / (std::to_string(100 + i) + ".jpg"),
         image_bytes(std::to_string(i) + std::string(256 * 1024, static_cast<char>('a' + i % 26))));
  }
  const fs::path images = images_dir(projects, "p");
  const pid_t helper = start_helper_process("KillHelper.DISABLED_Upload",
                                            {std::string(kProjectsEnv) + "=" + projects.string(),
                                             std::string(kPickedEnv) + "=" + picked.string()});
  ASSERT_GT(helper, 0);
  ASSERT_TRUE(kill_when(helper, [&] { return stored_images(images).size() >= 10; }))
      << "the upload ended before the kill";

  recover_projects(projects, kKey);
  auto again = ProjectStore(projects, kKey).upload_files("p", picked_paths(picked));
  ASSERT_TRUE(again);
  std::multiset<std::string> contents;
  for (const auto& image : stored_images(images))
    contents.insert(sha256_hex(read_encrypted(image, kKey).value()));
  EXPECT_EQ(contents.size(), std::size_t{kUploadCount});
  EXPECT_EQ(std::set<std::string>(contents.begin(), contents.end()).size(),
            std::size_t{kUploadCount});
  const auto hashes = read_hash_lines(images / ".hashes").value_or(std::vector<std::string>{});
  EXPECT_EQ(hashes.size(), std::size_t{kUploadCount});
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()),
            std::set<std::string>(contents.begin(), contents.end()));
}

// A kill while a project with 3,000 images is deleted: after the next start the project is
// either listed whole or gone without a file left.
TEST(KillDuringWork, DeleteProjectIsAllOrNothing) {
  ScratchDir dir;
  const fs::path projects = dir.path() / "projects";
  ProjectStore store(projects, kKey);
  fs::create_directories(projects / "p" / "images");
  ASSERT_TRUE(store.lock("p").write_rows({{{"row_id", "a1"}, {"source_files", "00000000.jpg"}}}));
  for (int i = 0; i < kDeleteImageCount; ++i)
    spit(projects / "p" / "images" / (std::to_string(10000000 + i) + ".jpg"), "scrambled photo");
  const std::size_t whole = files_under(projects / "p");

  const pid_t helper = start_helper_process("KillHelper.DISABLED_DeleteProject",
                                            {std::string(kProjectsEnv) + "=" + projects.string()});
  ASSERT_GT(helper, 0);
  std::error_code ec;
  ASSERT_TRUE(kill_when(helper, [&] {
    return !fs::exists(projects / "p", ec) || files_under(projects / "p") < whole;
  })) << "the deletion ended before the kill";

  recover_projects(projects, kKey);
  const auto listed = store.list_projects();
  if (listed.empty()) {
    EXPECT_EQ(files_under(projects), 0u) << "files of a project that is no longer listed";
  } else {
    EXPECT_EQ(files_under(projects / "p"), whole) << "a listed project lost files";
    EXPECT_EQ(listed.front().record_count, 1u);
  }
}

}  // namespace
}  // namespace qjv
