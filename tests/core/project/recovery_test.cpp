#include "project/recovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "core/project/store_test_support.hpp"
#include "project/encrypted_file.hpp"
#include "project/project_files.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::image_bytes;
using testing_support::listing;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::spit;

const ScrambleKey& kKey = DEFAULT_SCRAMBLE_KEY;

// What kills at different moments leave in a projects folder; the start-up pass finishes what
// was meant to be kept and removes the rest, and leaves every real file as it was.
TEST(RecoverProjects, FinishesOrRemovesWhatAKillLeft) {
  ScratchDir dir;
  const fs::path projects = dir.path() / "projects";
  const fs::path p = projects / "p";
  const fs::path images = p / "images";
  fs::create_directories(images);
  ASSERT_TRUE(write_encrypted(p / "data.csv", "row_id\n", kKey));
  ASSERT_TRUE(write_encrypted(p / "meta.txt", "name\n", kKey));
  // A table write cut off after its temporary file (2 MB of a big table), and one of meta.txt.
  spit(p / ".data.csv.tmp.4711", std::string(2 << 20, 'x'));
  spit(p / ".meta.txt.tmp.4711", "partial");

  ASSERT_TRUE(write_encrypted(images / "aaaaaaaa.jpg", image_bytes("a"), kKey));
  spit(images / "aaaaaaaa.pp.jpg", "prepared copy, kept");
  // A run killed mid-image: the plain, unscrambled copy of an identity photo.
  spit(images / "aaaaaaaa.tmp.jpg", image_bytes("a"));
  // An upload killed after recording the hash and before the rename: finished.
  ASSERT_TRUE(write_encrypted(images / ".bbbbbbbb.png.tmp.99", image_bytes("b"), kKey));
  // One killed while writing, before its hash was recorded: removed.
  spit(images / ".cccccccc.jpg.tmp.99", "half an ima");
  spit(images / ".hashes.tmp.5", "cut");
  ASSERT_TRUE(write_hash_lines(images / ".hashes",
                               {sha256_hex(image_bytes("a")), sha256_hex(image_bytes("b"))}));

  // A create killed before it wrote the table, a deletion killed before its removal ended, and a
  // project that lost its table (told to the operator elsewhere, never removed here).
  fs::create_directories(projects / "20250101_093000_1a2b3c" / "images");
  fs::create_directories(projects / ".deleting" / "old.1234abcd" / "images");
  spit(projects / ".deleting" / "old.1234abcd" / "images" / "dddddddd.jpg", "photo");
  fs::create_directories(projects / "q" / "images");
  ASSERT_TRUE(write_encrypted(projects / "q" / "meta.txt", "table lost\n", kKey));

  const RecoveryReport report = recover_projects(projects, kKey);
  EXPECT_EQ(report.finished_images, 1u);
  EXPECT_EQ(report.removed_files, 5u);
  EXPECT_EQ(report.removed_deleted_projects, 1u);
  EXPECT_EQ(report.removed_empty_projects, 1u);

  EXPECT_EQ(listing(projects), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(listing(p), (std::vector<std::string>{"data.csv", "images", "meta.txt"}));
  EXPECT_EQ(listing(images), (std::vector<std::string>{".hashes", "aaaaaaaa.jpg", "aaaaaaaa.pp.jpg",
                                                       "bbbbbbbb.png"}));
  EXPECT_EQ(read_encrypted(images / "bbbbbbbb.png", kKey).value(), image_bytes("b"));
  EXPECT_EQ(slurp(images / "aaaaaaaa.pp.jpg"), "prepared copy, kept");
  EXPECT_EQ(listing(projects / "q"), (std::vector<std::string>{"images", "meta.txt"}));

  // Nothing more to do the second time.
  EXPECT_EQ(recover_projects(projects, kKey), RecoveryReport{});
}

}  // namespace
}  // namespace qjv
