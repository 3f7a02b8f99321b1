// The export writers replace the operator's file atomically: a process killed while writing, or a
// write that fails part-way, leaves the earlier file whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/project/store_test_support.hpp"
#include "project/export_files.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::FileSizeLimit;
using testing_support::listing;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::spit;

// Size of whatever is in `dir` besides `target`, or -1 when nothing else is there.
long long other_file_size(const fs::path& dir, const fs::path& target) {
  long long size = -1;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path() == target) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) size = std::max<long long>(size, st.st_size);
  }
  return size;
}

long long file_size_or(const fs::path& p, long long none) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_size : none;
}

// Runs `write` in a child process and kills it with SIGKILL as soon as the export has begun to
// write bytes: into a file beside the target, or into the target itself.
void kill_while_writing(const fs::path& dir, const fs::path& target,
                        const std::function<void()>& write) {
  const long long old_size = file_size_or(target, -1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write();
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (other_file_size(dir, target) > 0 || file_size_or(target, -1) != old_size) break;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

TEST(ExportFiles, KillDuringAnExportLeavesTheEarlierFileWhole) {
  const std::string old_csv = "\xEF\xBB\xBF序號,姓名\n" + std::string(1 << 20, 'o');
  const std::string new_csv(24 << 20, 'n');  // long enough to be caught part-way

  std::vector<std::vector<std::string>> rows(15000, std::vector<std::string>(10, "陳美玲 0123456"));
  const std::vector<std::string> headers(10, "欄");

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> write;
  };
  ScratchDir data;
  const fs::path notes = data.path() / "notes";
  const std::vector<Case> cases = {
      {"rows.csv", [&](const fs::path& p) { (void)write_csv_export(p, new_csv, notes); }},
      {"rows.xlsx",
       [&](const fs::path& p) { (void)write_xlsx_export(p, "名單", headers, rows, notes); }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path target = dir.path() / c.name;
    spit(target, old_csv);
    kill_while_writing(dir.path(), target, [&] { c.write(target); });
    const std::string now = slurp(target);
    EXPECT_EQ(now.size(), old_csv.size()) << c.name;
    EXPECT_TRUE(now == old_csv) << c.name << ": the earlier file was changed";
    // The next start removes what the killed export left in the operator's folder.
    EXPECT_EQ(remove_unfinished_exports(notes), 1u) << c.name;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{c.name});
    EXPECT_TRUE(listing(notes).empty()) << c.name;

    // Once the process lives to finish, the file is replaced in one piece and nothing is left.
    c.write(target);
    EXPECT_NE(slurp(target), old_csv) << c.name;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{c.name});
    EXPECT_TRUE(listing(notes).empty()) << c.name;
  }
}

// A note that does not name a temporary file of its own tag removes nothing but itself.
TEST(ExportFiles, OnlyTheNotedTemporaryFileIsRemoved) {
  ScratchDir dir;
  const fs::path notes = dir.path() / "notes";
  fs::create_directories(notes);
  const std::vector<std::pair<std::string, std::string>> notes_and_files = {
      {"0a1b2c3d", ".rows.csv.0a1b2c3d.part"},  // an export's temporary: removed
      {"11111111", "rows.csv"},                 // the operator's file
      {"22222222", ".rows.csv.33333333.part"},  // another export's tag
      {"444", ".rows.csv.444.part"},            // not a tag
  };
  for (const auto& [note, file] : notes_and_files) {
    spit(dir.path() / file, "bytes");
    spit(notes / note, (dir.path() / file).string());
  }
  EXPECT_EQ(remove_unfinished_exports(notes), 1u);
  EXPECT_EQ(listing(dir.path()),
            (std::vector<std::string>{".rows.csv.33333333.part", ".rows.csv.444.part", "notes",
                                      "rows.csv"}));
  EXPECT_TRUE(listing(notes).empty());
}

TEST(ExportFiles, AFailedWriteKeepsTheEarlierFileAndLeavesNoTemporary) {
  ScratchDir dir;
  const fs::path target = dir.path() / "rows.csv";
  spit(target, "earlier");
  Status<> r = ok();
  {
    FileSizeLimit limit(4096);  // the write fails part-way, as on a full disk
    r = write_csv_export(target, std::string(100000, 'n'));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "檔案超過這個位置允許的大小（File too large）");
  EXPECT_EQ(slurp(target), "earlier");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"rows.csv"});

  const fs::path missing = dir.path() / "gone" / "rows.xlsx";
  auto x = write_xlsx_export(missing, std::nullopt, {"a"}, {});
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), "找不到要儲存的資料夾（No such file or directory）");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"rows.csv"});
}

// A link chosen in the save dialog keeps pointing at the replaced file.
TEST(ExportFiles, WritesThroughALinkToTheFileItNames) {
  ScratchDir dir;
  const fs::path real = dir.path() / "real.csv";
  spit(real, "old");
  fs::create_symlink(real, dir.path() / "link.csv");
  ASSERT_TRUE(write_csv_export(dir.path() / "link.csv", "new"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.csv"));
  EXPECT_EQ(slurp(real), "new");
}

TEST(ExportFiles, ErrorMessagesSayWhatWentWrongAndKeepTheSystemText) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ENOENT, "找不到要儲存的資料夾"},
      {ENOTDIR, "找不到要儲存的資料夾"},
      {EACCES, "沒有寫入這個位置的權限"},
      {EPERM, "沒有寫入這個位置的權限"},
      {EROFS, "這個位置是唯讀的，無法寫入"},
      {ENOSPC, "磁碟空間不足"},
      {EDQUOT, "磁碟空間不足"},
      {EISDIR, "選擇的名稱是一個資料夾"},
      {EIO, "無法寫入檔案"},
  };
  for (const auto& [err, what] : cases) {
    EXPECT_EQ(export_error_message(err, "detail"), what + "（detail）") << err;
  }
}

}  // namespace
}  // namespace qjv
