// A full disk, for real: the application's data folder on a tmpfs of a few hundred KiB, filled to
// the last byte, in a child process with a mount namespace of its own. Every save is said in
// zh-TW with the system's text, never with a path, and a failed create leaves no folder.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/test_app.hpp"

namespace qjv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kTmpfsOptions[] = "size=512k,mode=0700";

// A mount namespace of this process with a small tmpfs at `dir`; false where the system allows
// neither (not root, no user namespaces).
bool mount_small_disk(const fs::path& dir) {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, kTmpfsOptions) == 0;
}

// Writes until the disk refuses a byte more.
void fill(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

std::string error_of(const InvokeResult& r) {
  return r.reply ? "answered " + r.reply->dump() : r.reply.error();
}

// In the child: the application on the small disk, one project with a row, then the disk full.
// Returns what each command said, in order, and how many project folders are left.
json run_on_a_full_disk(const fs::path& disk) {
  ::setenv("TMPDIR", disk.c_str(), 1);
  TestApp app;
  auto created = app.invoke("create_project", {{"name", "第一批"}});
  if (!created.reply) return {{"setup", created.reply.error()}};
  const std::string id = (*created.reply)["id"];
  auto state = app.state();
  if (!state->store->lock(id).write_rows({{{"row_id", "a1"}, {"sex", "M"}}})) {
    return {{"setup", "rows not written"}};
  }
  // Filled again before each: a failed save may free what it set aside on its way.
  const std::vector<std::pair<std::string, json>> commands = {
      {"update_result",
       {{"projectId", id},
        {"rowId", "a1"},
        {"updates", {{"sex", "F"}, {"place_of_birth", std::string(64 * 1024, 'n')}}}}},
      {"create_project", {{"name", "第二批"}}},
      {"setup_pin", {{"pin", "2580"}}},
      {"lan_set_config", {{"enabled", false}, {"port", 9899u}, {"webhookUrl", nullptr}}},
  };
  json said = json::array();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    fill(disk / ("filler" + std::to_string(i)));
    said.push_back(error_of(app.invoke(commands[i].first, commands[i].second)));
  }
  std::size_t projects = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(state->store->root()))
    ++projects;
  return {{"said", said}, {"projects", projects}};
}

TEST(FullDisk, SavesSayItInChineseWithoutAPathAndACreateLeavesNothing) {
  TempDir mount_point;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    const std::string report = mount_small_disk(mount_point.path())
                                   ? run_on_a_full_disk(mount_point.path()).dump()
                                   : std::string("skip");
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (report == "skip") GTEST_SKIP() << "no mount namespace here for a small disk";
  ASSERT_TRUE(json::accept(report)) << report;
  const json r = json::parse(report);
  ASSERT_TRUE(r.contains("said")) << report;
  SCOPED_TRACE(report);
  for (const auto& text : r["said"]) {
    EXPECT_EQ(text.get<std::string>(), "磁碟空間不足，無法儲存（No space left on device）");
  }
  EXPECT_EQ(r["said"].size(), 4u);
  EXPECT_EQ(r["projects"], 1u) << "the failed create left its folder";
}

}  // namespace
}  // namespace qjv::testing
