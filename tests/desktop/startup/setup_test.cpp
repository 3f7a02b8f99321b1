/*
 * Checks what prepare_app_state does to a data folder at launch and what state it hands back. Each
 * test lays out a temporary folder as an earlier session might have left it, calls the function
 * and then looks at both the returned state and the disk. Covered are folder creation and
 * permissions, the PIN lock, clearing of leftovers, reading of settings and the errors that stop a
 * launch. The last test covers how the data folder itself is found from the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "desktop/test_app.hpp"
#include "startup/setup.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits together with set-ID and sticky bits, so a comparison with 0700 also
  // fails on a stray special bit. If stat fails, the zeroed struct gives 0.
  return st.st_mode & 07777;
}

TEST(Setup, FirstLaunchCreatesPrivateFoldersAndStartsUnlocked) {
  TempDir tmp;
  // Neither "fresh" nor the folder inside it exists yet, so setup has to create the missing
  // parents as well.
  const fs::path data = tmp.path() / "fresh" / "com.qjvocr.desktop";
  auto state = prepare_app_state(data);
  ASSERT_TRUE(state.ok()) << state.error();
  const auto& s = **state;
  EXPECT_EQ(s.store->root(), data / "projects");
  EXPECT_EQ(s.models_dir, data / "local_models");
  EXPECT_EQ(s.vlm_config_path, data / "vlm_config.json");
  EXPECT_TRUE(fs::is_directory(s.store->root()));
  EXPECT_TRUE(fs::is_directory(s.models_dir));
  // Access for the owner alone: group and others must get no bits at all, whatever the umask of
  // the test run.
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(s.store->root()), 0700u);
  EXPECT_TRUE(s.unlocked.load());
  EXPECT_FALSE(s.vlm_config.value.active_local_model.has_value());
  EXPECT_FALSE(s.vlm_config.value.escalation_enabled);
  EXPECT_EQ(s.local_engine.value, nullptr);
  EXPECT_FALSE(s.lan_server.value.has_value());
  EXPECT_FALSE(fs::exists(s.vlm_config_path)) << "settings are not written at setup";
}

TEST(Setup, PinFileStartsLockedAndItsRemovalUnlocksTheNextLaunch) {
  TempDir tmp;
  const fs::path data = tmp.path() / "com.qjvocr.desktop";
  fs::create_directories(data);
  write_file(data / ".pin_hash", "$argon2id$v=19$m=19456,t=2,p=1$x$y");
  auto locked = prepare_app_state(data);
  ASSERT_TRUE(locked.ok());
  EXPECT_FALSE((*locked)->unlocked.load());
  fs::remove(data / ".pin_hash");
  // A second call on the same folder plays the next launch, and with the file gone it comes up
  // unlocked.
  auto unlocked = prepare_app_state(data);
  ASSERT_TRUE(unlocked.ok());
  EXPECT_TRUE((*unlocked)->unlocked.load());
}

TEST(Setup, RemovesWebViewDataAndKeepsEverythingElse) {
  TempDir tmp;
  const fs::path data = tmp.path() / "com.qjvocr.desktop";
  for (const char* d : {"WebKit/a/b", "Cache/x", "CacheStorage", "projects/p1"}) {
    fs::create_directories(data / d);
  }
  // A file inside a nested folder makes sure the removal is recursive, since a plain remove fails
  // on a folder that is not empty.
  write_file(data / "Cache" / "x" / "f", "cached");
  write_file(data / "projects" / "p1" / "meta.txt", "keep");
  ASSERT_TRUE(prepare_app_state(data).ok());
  EXPECT_FALSE(fs::exists(data / "WebKit"));
  EXPECT_FALSE(fs::exists(data / "Cache"));
  EXPECT_FALSE(fs::exists(data / "CacheStorage"));
  EXPECT_EQ(read_file(data / "projects" / "p1" / "meta.txt"), "keep");
}

// What a kill left: a settings save's temporary file in the data folder, and an export's
// temporary file in the operator's folder, noted in the data folder.
TEST(Setup, RemovesWhatAKilledSaveOrExportLeft) {
  TempDir tmp;
  const fs::path data = tmp.path() / "com.qjvocr.desktop";
  const fs::path chosen = tmp.path() / "exports";
  fs::create_directories(data / "unfinished_exports");
  // A folder whose name fits the temporary pattern, to show that the clean-up takes files only.
  fs::create_directories(data / "kept.tmp.7");
  fs::create_directories(chosen);
  write_file(data / "lan_server.json.tmp.4711", "{\"port\":");
  write_file(data / ".pin_hash.tmp.12", "$argon2id$");
  // Here ".tmp." is followed by letters, unlike the digits in .tmp.4711 and .tmp.12, so the file
  // has to survive.
  write_file(data / "notes.tmp.old", "kept");
  write_file(chosen / "名單.csv", "kept");
  write_file(chosen / ".名單.csv.0a1b2c3d.part", "half an export");
  // The note's file name is the ID within the .part name and its content is the full path. That
  // path is how setup finds a file outside the data folder.
  write_file(data / "unfinished_exports" / "0a1b2c3d",
             (chosen / ".名單.csv.0a1b2c3d.part").string());
  ASSERT_TRUE(prepare_app_state(data).ok());
  EXPECT_FALSE(fs::exists(data / "lan_server.json.tmp.4711"));
  EXPECT_FALSE(fs::exists(data / ".pin_hash.tmp.12"));
  EXPECT_TRUE(fs::exists(data / "notes.tmp.old"));
  EXPECT_TRUE(fs::is_directory(data / "kept.tmp.7"));
  EXPECT_FALSE(fs::exists(chosen / ".名單.csv.0a1b2c3d.part"));
  EXPECT_EQ(read_file(chosen / "名單.csv"), "kept");
  // The note goes along with the file it pointed to, so the next launch has nothing left to look
  // up.
  EXPECT_TRUE(fs::is_empty(data / "unfinished_exports"));
}

// An absent key takes its own default and leaves the other value alone. A value of the wrong type
// discards the whole file: in "wrong shape" escalation is true in the text but false in the
// result. None of the bad texts stops the launch.
TEST(Setup, VlmConfigReadOrDefaultedAndNeverRewritten) {
  struct Case {
    const char* label;
    const char* text;
    std::optional<std::string> active;
    bool escalation;
  } cases[] = {
      {"valid", R"({"active_local_model": "m1", "escalation_enabled": true})", "m1", true},
      {"null model", R"({"active_local_model": null, "escalation_enabled": true})", {}, true},
      {"missing key takes its default", R"({"escalation_enabled": true})", {}, true},
      {"unknown keys ignored", R"({"x": 1, "active_local_model": "m2"})", "m2", false},
      {"invalid JSON", R"({"active_local_model": )", {}, false},
      {"wrong shape", R"({"active_local_model": 3, "escalation_enabled": true})", {}, false},
      {"string for boolean", R"({"escalation_enabled": "yes"})", {}, false},
      {"not an object", "[]", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path data = tmp.path() / "com.qjvocr.desktop";
    fs::create_directories(data);
    write_file(data / "vlm_config.json", c.text);
    auto state = prepare_app_state(data);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ((*state)->vlm_config.value.active_local_model, c.active);
    EXPECT_EQ((*state)->vlm_config.value.escalation_enabled, c.escalation);
    // Compared byte for byte, so even a bad file stays as the user left it and is not replaced by
    // defaults.
    EXPECT_EQ(read_file(data / "vlm_config.json"), c.text);
  }
}

TEST(Setup, BlockedFoldersGiveTheFatalTexts) {
  {
    TempDir tmp;
    const fs::path data = tmp.path() / "com.qjvocr.desktop";
    fs::create_directories(data);
    // A regular file under the folder's name makes creating the folder fail without relying on
    // permissions, which would not hold back a test run as root.
    write_file(data / "projects", "a file where the folder belongs");
    auto r = prepare_app_state(data);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "failed to create projects dir");
    EXPECT_FALSE(fs::exists(data / "local_models")) << "setup stops at the first fatal step";
  }
  {
    TempDir tmp;
    const fs::path data = tmp.path() / "com.qjvocr.desktop";
    fs::create_directories(data);
    // The projects folder can be made this time, so setup gets as far as the models folder and
    // reports that one.
    write_file(data / "local_models", "");
    auto r = prepare_app_state(data);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "failed to create models dir");
  }
}

TEST(Setup, DataDirFollowsXdgDataHome) {
  // Puts the variable back when the test ends, also when it ends early. The optional keeps a
  // variable that was unset apart from one set to an empty string, so the former is unset again.
  struct Env {
    std::string name;
    std::optional<std::string> saved;
    explicit Env(std::string n) : name(std::move(n)) {
      if (const char* v = std::getenv(name.c_str())) saved = v;
    }
    ~Env() {
      if (saved) {
        setenv(name.c_str(), saved->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  } xdg("XDG_DATA_HOME"), home("HOME");

  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(resolve_data_dir().value(), fs::path("/srv/data/com.qjvocr.desktop"));
  // The XDG specification has relative paths ignored, so this must give the same result as no
  // value at all: .local/share under HOME.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/op", 1);
  EXPECT_EQ(resolve_data_dir().value(), fs::path("/home/op/.local/share/com.qjvocr.desktop"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(resolve_data_dir().value(), fs::path("/home/op/.local/share/com.qjvocr.desktop"));
}

}  // namespace
}  // namespace qjv
