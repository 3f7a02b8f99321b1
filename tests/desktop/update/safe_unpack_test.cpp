/*
 * Unpacks small archives built entry by entry and looks at what lands on disk. One test takes a
 * well-formed release tree with links; the other takes archives that each hold an entry to be
 * refused, and checks both the failure and the places such an entry would have reached.
 */
#include "update/safe_unpack.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/test_app.hpp"
#include "desktop/update/update_fixture.hpp"

namespace qjv::testing {
namespace {

namespace fs = std::filesystem;

TEST(SafeUnpack, UnpacksFilesFoldersAndLinksThatStayInside) {
  TempDir temp;
  const auto archive = temp.path() / "a.tar.gz";
  // The first name starts with "./" and the rest do not, yet all belong to one tree. No entry
  // exists for bin, share or lib, so unpacking has to create those parents itself.
  write_tar_gz(archive, {
                            tar_dir("./qjv.app/"),
                            tar_file("qjv.app/bin/qjv", "#!/bin/sh\n", 04755),
                            tar_file("qjv.app/share/qjv/a.txt", "A"),
                            tar_symlink("qjv.app/share/qjv/current", "a.txt"),
                            tar_symlink("qjv.app/lib/up", "../share/qjv/a.txt"),
                            tar_hardlink("qjv.app/share/qjv/b.txt", "qjv.app/share/qjv/a.txt"),
                        });
  const auto dest = temp.path() / "out";
  fs::create_directory(dest);
  auto r = unpack_tar_gz(archive, dest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dest / "qjv.app/share/qjv/current"), "A");
  EXPECT_EQ(read_file(dest / "qjv.app/lib/up"), "A");
  EXPECT_EQ(read_file(dest / "qjv.app/share/qjv/b.txt"), "A");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "qjv.app/bin/qjv").c_str(), &st), 0);
  // Executable, but never set-user-id from a download.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(SafeUnpack, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"dot-dot", {tar_file("qjv.app/ok", "x"), tar_file("qjv.app/../../outside/x", "x")}},
      {"leading dot-dot", {tar_file("../outside/x", "x")}},
      {"absolute", {tar_file("/tmp/qjv-abs-entry", "x")}},
      {"symlink up", {tar_symlink("qjv.app/l", "../../outside")}},
      {"symlink absolute", {tar_symlink("qjv.app/l", "/etc")}},
      {"symlink out and back", {tar_symlink("l", "../out/x")}},
      {"hardlink up", {tar_hardlink("qjv.app/h", "../outside/secret")}},
      {"hardlink absolute", {tar_hardlink("qjv.app/h", "/etc/passwd")}},
      // Each link alone stays inside; the second, written through the first, would not.
      {"write through a link",
       {tar_symlink("qjv.app/d", "."), tar_symlink("qjv.app/d/l", "../../x")}},
      {"fifo", {tar_fifo("qjv.app/p")}},
  };
  for (const auto& c : cases) {
    TempDir temp;
    const auto archive = temp.path() / "a.tar.gz";
    write_tar_gz(archive, c.entries);
    fs::create_directories(temp.path() / "outside");
    write_file(temp.path() / "outside" / "secret", "keep");
    // Two levels deep, so a climb out of the folder still ends inside the temporary folder, where
    // it can be seen and is removed afterwards.
    const auto dest = temp.path() / "deep" / "out";
    fs::create_directories(dest);
    auto r = unpack_tar_gz(archive, dest);
    EXPECT_FALSE(r) << c.what;
    // Nothing was written beside the folder.
    EXPECT_FALSE(fs::exists(temp.path() / "outside" / "x")) << c.what;
    // Where both dot-dot names would land: from deep/out, "../outside/x" resolves to
    // deep/outside/x.
    EXPECT_FALSE(fs::exists(temp.path() / "deep" / "outside")) << c.what;
    EXPECT_EQ(read_file(temp.path() / "outside" / "secret"), "keep") << c.what;
    EXPECT_FALSE(fs::exists("/tmp/qjv-abs-entry")) << c.what;
    // Covers the write through a link as well. By its name, qjv.app/d/l pointing to ../../x leads
    // to out/x, which is inside; but d is ".", so the link would really be created as qjv.app/l,
    // and from there ../../x is deep/x, outside.
    EXPECT_FALSE(fs::is_symlink(dest / "qjv.app" / "l")) << c.what;
  }
}

}  // namespace
}  // namespace qjv::testing
