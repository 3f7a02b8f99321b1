/*
 * Checks which files in a project's images folder count as waiting for recognition. The tests put
 * small files into a fixture project, write table rows whose source_files name some of them, and
 * compare the listed names or their count with what should remain. The pure name test for working
 * copies is checked apart from any folder. Since no image is decoded here, one byte of content per
 * file is enough.
 */
#include "processing/pending_images.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/processing/run_fixture.hpp"
#include "processing/views.hpp"

namespace qjv {
namespace {

// Returned as a set, so the comparison doesn't depend on the order in which the folder is listed.
std::set<std::string> names(const std::vector<std::filesystem::path>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths)
    out.insert(p.filename().string());
  return out;
}

TEST(PendingImages, ListsImageFilesNoRowRecordsAndNeverWorkingCopies) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  const auto dir = fx.images(id);
  for (const char* name :
       {"a1b2c3d4.jpg", "A1B2C3D4.JPG", "scan.PNG", "photo.jpeg", "recorded.png", "scan.gif",
        "scan", "notes.txt", ".jpg", ".hidden.jpg", "abc.pp.jpg", "ABC.TMP.JPG", "x.Pp.JpG",
        ".data.csv.tmp.4711", ".hashes", "empty-part.jpg"}) {
    std::ofstream(dir / name) << "x";
  }
  // source_files joins names with "|": r1 takes a1b2c3d4.jpg off the list but not A1B2C3D4.JPG.
  // The leading space in r2 makes a different name, so recorded.png stays pending, and r4 has no
  // source_files at all.
  fx.write_rows(id, {{{"row_id", "r1"}, {"source_files", "x.jpg|a1b2c3d4.jpg"}},
                     {{"row_id", "r2"}, {"source_files", " recorded.png"}},
                     {{"row_id", "r3"}, {"source_files", "abc.pp.jpg|ABC.TMP.JPG"}},
                     {{"row_id", "r4"}}});
  // The record comparison is exact (no trimming, case-sensitive), the extension test is not.
  EXPECT_EQ(names(pending_images(*fx.state().store, id)),
            (std::set<std::string>{"A1B2C3D4.JPG", "scan.PNG", "photo.jpeg", "recorded.png",
                                   "empty-part.jpg"}));
  EXPECT_EQ(count_pending_images(fx.state(), id), 5u);
}

TEST(PendingImages, MissingTableOrFolderAndRefusedIds) {
  testing::RunFixture fx;
  const auto id = fx.create_project();
  // Without a table nothing is recorded, so all three images count as pending.
  std::filesystem::remove(fx.state().store->root() / id / "data.csv");
  for (const char* name : {"a.jpg", "b.jpg", "c.png"})
    std::ofstream(fx.images(id) / name) << "x";
  EXPECT_EQ(count_pending_images(fx.state(), id), 3u);
  std::filesystem::remove_all(fx.images(id));
  EXPECT_EQ(count_pending_images(fx.state(), id), 0u);
  // An unknown project and an id with a path separator both give 0 instead of throwing.
  EXPECT_EQ(count_pending_images(fx.state(), "20990101_000000_none"), 0u);
  EXPECT_EQ(count_pending_images(fx.state(), "a/b"), 0u);
}

TEST(PendingImages, WorkingCopies) {
  EXPECT_TRUE(is_working_copy("a1b2c3d4.pp.jpg"));
  EXPECT_TRUE(is_working_copy("a1b2c3d4.TMP.jpg"));
  EXPECT_TRUE(is_working_copy(".a1b2c3d4.jpg.tmp.77"));
  // The marker may stand anywhere after the first dot-separated part, while "pp.jpg" below has it
  // as the stem and is an ordinary name.
  EXPECT_TRUE(is_working_copy("a1b2c3d4.pp.name.jpg"));
  EXPECT_FALSE(is_working_copy("a1b2c3d4.jpg"));
  EXPECT_FALSE(is_working_copy("pp.jpg"));
  EXPECT_FALSE(is_working_copy(""));
}

}  // namespace
}  // namespace qjv
