/*
 * Checks the preference commands through the app's command interface and the helpers beneath them
 * directly, comparing replies with the files on disk. The tests use a temporary folder or an app
 * with its own data folder, and many prepare a file first to show how existing content, a missing
 * file or a folder in its place is treated. The rest deals with opening the desktop's notification
 * settings: choosing the command, finding the program and starting it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/test_app.hpp"
#include "prefs/notification_settings.hpp"
#include "prefs/prefs.hpp"

namespace qjv {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::TestApp;

// A missing file reads as "", the same as an empty one, so tests that care check existence
// separately.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps only the permission bits. A failed stat gives 0, which differs from 0600 too, so an "is
// not 0600" check needs proof that the file exists.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(Preferences, AFreshDataFolder) {
  TestApp app;
  // Nothing has been written yet, so these are the defaults: notifications start on, the other
  // flags off.
  EXPECT_EQ(*app.invoke("is_onboarding_done").reply, false);
  EXPECT_EQ(*app.invoke("get_notifications_enabled").reply, true);
  EXPECT_EQ(app.invoke("auth_status").reply->at("biometric_enabled"), false);
  EXPECT_EQ(*app.invoke("notification_permission").reply, "granted");
  EXPECT_EQ(*app.invoke("get_escalation_enabled").reply, false);
}

TEST(Preferences, OnboardingFlagIsAFileHoldingOne) {
  TestApp app;
  const auto file = app.data_dir() / ".pref_onboarding_done";
  write_file(file, "stale content");
  // The second round shows that marking again succeeds with the same null reply; the stale text
  // must be replaced, not appended to.
  for (int i = 0; i < 2; ++i) {
    auto r = app.invoke("mark_onboarding_done").reply;
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
  }
  EXPECT_EQ(read_file(file), "1");
  EXPECT_EQ(*app.invoke("is_onboarding_done").reply, true);

  // Presence alone decides, whatever the content; a folder of that name counts.
  write_file(file, "0");
  EXPECT_EQ(*app.invoke("is_onboarding_done").reply, true);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(*app.invoke("is_onboarding_done").reply, true);
}

TEST(Preferences, NotificationsFlagContent) {
  TempDir dir;
  const auto file = dir.path() / ".pref_notifications_enabled";
  // Only content that is exactly "0" after trimming turns the flag off: " \t0 \r\n" does, "00" and
  // "0 0" do not. Trimming includes the ideographic space, U+3000. Literals are split after a hex
  // escape because the escape would otherwise take in the following 0 as another digit.
  const std::vector<std::pair<std::string, bool>> table = {
      {"0", false},
      {"0\n", false},
      {" \t0 \r\n", false},
      {"\xe3\x80\x80"
       "0",
       false},
      {"00", true},
      {" 1 ", true},
      {"", true},
      {"false", true},
      {"off", true},
      {"0 0", true},
      {"\xff"
       "0",
       true},  // not UTF-8
  };
  for (const auto& [content, on] : table) {
    write_file(file, content);
    EXPECT_EQ(read_pref_flag(file), on) << "content: [" << content << "]";
  }
  // With no readable file, whether missing or a folder, the flag falls back to on.
  std::filesystem::remove(file);
  EXPECT_TRUE(read_pref_flag(file));
  std::filesystem::create_directory(file);
  EXPECT_TRUE(read_pref_flag(file));
}

TEST(Preferences, SettingNotificationsWritesOneOrZero) {
  TestApp app;
  const auto file = app.data_dir() / ".pref_notifications_enabled";
  ASSERT_TRUE(app.invoke("set_notifications_enabled", {{"enabled", false}}).reply);
  EXPECT_EQ(read_file(file), "0");
  EXPECT_EQ(*app.invoke("get_notifications_enabled").reply, false);
  ASSERT_TRUE(app.invoke("set_notifications_enabled", {{"enabled", true}}).reply);
  EXPECT_EQ(read_file(file), "1");
  EXPECT_EQ(*app.invoke("get_notifications_enabled").reply, true);
  EXPECT_NE(mode_of(file), 0600u);  // a normal file, not an owner-only one
}

TEST(Preferences, WritesIntoAMissingDataFolderFailWithTheSystemText) {
  TestApp app;
  std::filesystem::remove_all(app.data_dir());
  // Both commands must report the same text, so the message comes from the failed write and not
  // from one command.
  for (const auto& [name, args] :
       {std::pair{"mark_onboarding_done", json::object()},
        std::pair{"set_notifications_enabled", json{{"enabled", true}}}}) {
    auto r = app.invoke(name, args).reply;
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "找不到資料所在的資料夾（No such file or directory）") << name;
  }
  // A failed write must not bring the folder back as a side effect.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir()));
}

TEST(WritePrivateFile, ReplacesWithAnOwnerOnlyFile) {
  TempDir dir;
  const auto file = dir.path() / "secret";
  // Longer than the new content and readable by others, so leftover bytes or a kept mode would
  // show up below.
  write_file(file, "old content that is longer");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(write_private_file(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  // One entry means that no temporary file is left beside the target.
  EXPECT_EQ(entries, 1);

  auto missing = write_private_file(dir.path() / "no-such-folder" / "secret", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "找不到資料所在的資料夾（No such file or directory）");
}

TEST(NotificationSettings, ArgvOfTheCurrentDesktop) {
  // Stands in for the programs on the machine, so the result does not depend on where the test
  // runs.
  const std::set<std::string> installed = {"gnome-control-center", "systemsettings5",
                                           "xfce4-notifyd-config", "cinnamon-settings"};
  auto has = [&](const std::string& p) { return installed.count(p) > 0; };
  using Argv = std::vector<std::string>;
  // The desktop value is a colon-separated list: in "ubuntu:GNOME" the first name leads nowhere
  // and the second decides. Lower-case "xfce" is recognized, and a value that yields no installed
  // program gives nullopt.
  const std::vector<std::pair<std::string, std::optional<Argv>>> table = {
      {"GNOME", Argv{"gnome-control-center", "notifications"}},
      {"ubuntu:GNOME", Argv{"gnome-control-center", "notifications"}},
      {"KDE", Argv{"systemsettings5", "kcm_notifications"}},  // the older name as fallback
      {"xfce", Argv{"xfce4-notifyd-config"}},
      {"X-Cinnamon", Argv{"cinnamon-settings", "notifications"}},
      {"Budgie:GNOME", Argv{"gnome-control-center", "notifications"}},  // budgie's not installed
      {"MATE", std::nullopt},
      {"", std::nullopt},
      {"sway", std::nullopt},
  };
  for (const auto& [desktop, expect] : table) {
    EXPECT_EQ(notification_settings_argv(desktop, has), expect) << desktop;
  }
}

TEST(NotificationSettings, ProgramsAreLookedUpAsExecutableFilesOnThePath) {
  TempDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directory(bin);
  write_file(bin / "runnable", "#!/bin/sh\n");
  ::chmod((bin / "runnable").c_str(), 0755);
  write_file(bin / "plain", "");
  ::chmod((bin / "plain").c_str(), 0644);
  // A folder normally has its execute bits set, so testing the permission alone would take it for
  // a program.
  std::filesystem::create_directory(bin / "folder");
  // The search has to get past a folder that does not exist and an empty element before it reaches
  // bin.
  const std::string path = "/nonexistent::" + bin.string();
  EXPECT_TRUE(program_on_path("runnable", path));
  EXPECT_FALSE(program_on_path("plain", path));
  EXPECT_FALSE(program_on_path("folder", path));
  EXPECT_FALSE(program_on_path("runnable", "/nonexistent"));
}

TEST(NotificationSettings, SpawnRunsTheArgvWithoutAShell) {
  TempDir dir;
  // A shell would split this name at the semicolon and run a second touch; passed as one argument,
  // it is just an odd file name.
  const auto marker = dir.path() / "ran; touch injected";
  ASSERT_TRUE(spawn_detached({"/bin/touch", marker.string()}));
  // The program runs on its own after spawn_detached returns, so the file is awaited for up to 200
  // × 10 ms = 2 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists("injected"));

  // A program that cannot be started must be reported to the caller, although the process is
  // detached.
  auto missing = spawn_detached({dir.path() / "no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// A desktop without known notification settings: the command logs one line and answers null.
TEST(NotificationSettings, TheCommandAnswersNullWhenNothingOpens) {
  TestApp app;
  const char* saved = std::getenv("XDG_CURRENT_DESKTOP");
  // Copied, because the setenv below may invalidate the pointer from getenv.
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_CURRENT_DESKTOP", "NoSuchDesktop", 1);
  ::testing::internal::CaptureStderr();
  auto r = app.invoke("open_notification_settings").reply;
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Restored before the first ASSERT, which could leave the test early and pass the changed
  // desktop on to later tests. A variable that was unset is removed again, not set to "".
  if (saved) {
    ::setenv("XDG_CURRENT_DESKTOP", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(err,
            "open notification settings failed: no notification settings found for this "
            "desktop\n");
}

}  // namespace
}  // namespace qjv
