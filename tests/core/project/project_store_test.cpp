/*
 * Checks on a real scratch folder that ProjectStore serialises work on one project, lets projects
 * proceed independently, stores an image's bytes once and deletes in two steps. Each test builds a
 * StoreFixture holding one fresh project, then compares what the calls return with what lies on
 * the disk. Deletion is driven through its separate parts, moving the folder aside and then
 * removing it, so that the state in between can be examined.
 */
#include "project/project_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/project/store_test_support.hpp"
#include "project/project_paths.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::listing;
using testing_support::ScratchDir;

// dir must stay above store: members are initialised in declaration order, and store's root is
// built from dir.path().
struct StoreFixture {
  ScratchDir dir;
  ProjectStore store{dir.path() / "projects", DEFAULT_SCRAMBLE_KEY};
  std::string id;

  StoreFixture() {
    fs::create_directories(store.root());
    id = store.create_project("p", std::chrono::system_clock::now()).value().id;
  }
};

// Every row added by read-modify-write under the lock survives, whichever thread wrote last.
TEST(ProjectStore, LockedReadModifyWriteLosesNoRow) {
  StoreFixture fx;
  constexpr int kThreads = 4, kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        fx.store.with_project_lock(fx.id, [&](LockedProject& project) {
          auto rows = project.read_rows();
          rows.push_back({{"row_id", std::to_string(t) + "-" + std::to_string(i)}});
          // Yielding between read and write invites another thread in. Were the lock not held
          // across both, two threads could read the same rows and the later write would drop the
          // other's row, leaving fewer than 4 * 25 = 100.
          std::this_thread::yield();
          ASSERT_TRUE(project.write_rows(rows));
        });
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(fx.store.read_rows(fx.id).size(), std::size_t{kThreads * kPerThread});
}

TEST(ProjectStore, OneProjectsLockNeverHoldsUpAnother) {
  StoreFixture fx;
  // held lives to the end of the test, so the other thread asks for its lock while this one is
  // still taken.
  auto held = fx.store.lock(fx.id);
  auto other = std::async(std::launch::async, [&] {
    auto project = fx.store.lock("other");
    return project.id();
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(other.get(), "other");
}

TEST(ProjectStore, StoreImageSkipsKnownBytesAndRecordsTheHash) {
  StoreFixture fx;
  auto project = fx.store.lock(fx.id);
  EXPECT_EQ(project.store_image("first image", "jpg").value(), ImportOutcome::Stored);
  // Same bytes under another extension: the duplicate check goes by content, so neither a file nor
  // a hash is added.
  EXPECT_EQ(project.store_image("first image", "png").value(), ImportOutcome::Duplicate);
  EXPECT_EQ(project.store_image("second image", "png").value(), ImportOutcome::Stored);
  EXPECT_EQ(project.read_hashes()->size(), 2u);
  // Two images and .hashes.
  EXPECT_EQ(listing(fx.store.images_dir(fx.id)).size(), 3u);

  auto gone = fx.store.lock("missing").store_image("bytes", "jpg");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Project not found");
  EXPECT_FALSE(fs::exists(fx.store.project_dir("missing")));
}

// The project leaves the list in one rename, before any of its files goes; ids that name no
// project folder (outside paths, the folder of deleted projects) are refused.
TEST(ProjectStore, DeleteProjectLeavesTheListBeforeItsFilesGo) {
  StoreFixture fx;
  testing_support::spit(fx.dir.path() / "outside", "keep");
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "../outside", std::string(kDeletingFolder),
                                std::string("p\0x", 3), "missing"}) {
    EXPECT_FALSE(fx.store.retire_project(bad)) << bad;
  }
  EXPECT_TRUE(fs::exists(fx.dir.path() / "outside"));

  auto moved = fx.store.retire_project(fx.id);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(fx.store.list_projects().empty());
  EXPECT_FALSE(fs::exists(fx.store.project_dir(fx.id)));
  EXPECT_TRUE(fs::exists(*moved / "data.csv"));
  EXPECT_EQ(moved->parent_path(), fx.store.root() / kDeletingFolder);
  // Takes the path that retire_project returned, since the id no longer leads to the folder;
  // delete_project below therefore finds nothing.
  ProjectStore::remove_retired(*moved);
  EXPECT_TRUE(listing(fx.store.root() / kDeletingFolder).empty());
  EXPECT_FALSE(fx.store.delete_project(fx.id));
}

}  // namespace
}  // namespace qjv
