/*
 * Runs the updater against a fake update service, from reading the manifest to restarting into the
 * new program. The fixture installs a small 1.6.0 application folder, points the environment at
 * the service and records the folder's state; a test then publishes a release and either calls the
 * check directly or invokes the commands through a TestApp. Tests of a refused update end by
 * comparing the folder with that record. The last test covers how the application folder is found
 * from a program path.
 */
#include "update/updater.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/test_app.hpp"
#include "desktop/update/update_fixture.hpp"
#include "update/app_bundle.hpp"
#include "update/release_manifest.hpp"

namespace qjv::testing {
namespace {

namespace fs = std::filesystem;

// The install command's error when the service offers nothing newer, compared word for word.
constexpr const char* kNoUpdate = "目前已是最新版本，無更新可安裝。";

// Every path under `root` with its file contents or link target: a folder's whole state.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(e.path(), root).string();
    // Links are asked about first, because is_regular_file follows a link and would record the
    // target's contents instead.
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[rel] = read_file(e.path());
    } else {
      out[rel] = "/";
    }
  }
  return out;
}

// Bytes gzip cannot shrink, so the download comes in several chunks.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : out) {
    // Unsigned arithmetic wraps, and the seed is fixed, so each run gets the same bytes.
    x = x * 1664525u + 1013904223u;
    // Takes the top byte, since the low bits of such a generator repeat after short cycles and
    // would compress.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Holds an installed application, a running service and the keys for one test. The temporary
// folder is declared first and therefore removed last, after the service has stopped.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = make_minisign_keys(temp.path());
    apps = temp.path() / "apps";
    bundle = apps / "qjv.app";
    program = bundle / "bin" / "qjv";
    fs::create_directories(program.parent_path());
    // Both the old and the new program write to the marker file, so its text tells which of them
    // was started.
    write_file(program, "#!/bin/sh\necho old > '" + marker().string() + "'\n");
    fs::permissions(program, fs::perms(0755));
    write_file(bundle / "version.txt", "1.6.0");
    // Taken after the last write to the folder; anything written later would count as a change
    // made by the updater.
    installed = snapshot(bundle);
    // What the commands read: the service, the key and the program launched.
    ::setenv("QJV_UPDATE_ENDPOINT", service.base_url().c_str(), 1);
    ::setenv("QJV_UPDATE_PUBKEY", keys.configured_key().c_str(), 1);
    // The argument shows up again in the marker file if a restart passes it on.
    remember_launch(program, {"--from-test"});
  }
  // The environment belongs to the whole process, so later tests would otherwise be pointed at a
  // service that is gone.
  void TearDown() override {
    ::unsetenv("QJV_UPDATE_ENDPOINT");
    ::unsetenv("QJV_UPDATE_PUBKEY");
  }

  // Lies outside the apps folder, so a started program does not disturb the comparison of that
  // folder.
  fs::path marker() const { return temp.path() / "started.txt"; }

  // The same service, key and program the commands are given through the environment, for tests
  // that call check_update directly.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = service.base_url();
    c.public_key = keys.configured_key();
    c.current_version = "1.6.0";
    c.target = release_target();
    c.program = program;
    c.bundle = bundle;
    return c;
  }

  // The new release's folder: a program that records its start and its arguments.
  std::vector<TarEntry> release_entries(const std::string& version) const {
    // The noise keeps the compressed archive near 300000 bytes, large enough for several progress
    // events.
    return {
        tar_dir("qjv.app/"),
        tar_dir("qjv.app/bin/"),
        tar_file("qjv.app/bin/qjv", "#!/bin/sh\necho new \"$@\" > '" + marker().string() + "'\n",
                 0755),
        tar_file("qjv.app/version.txt", version),
        tar_file("qjv.app/big.bin", noise(300000)),
    };
  }

  // Publishes `version` with an archive of `entries`, signed by `signer` (the configured key by
  // default) over `signed_bytes` (the archive by default).
  void publish(const std::string& version, const std::vector<TarEntry>& entries,
               const nlohmann::json& notes = nullptr, bool chunked = false,
               const MinisignKeys* signer = nullptr) {
    const auto archive = temp.path() / ("release-" + version + ".tar.gz");
    write_tar_gz(archive, entries);
    const auto signature = (signer ? *signer : keys).sign(archive);
    // Kept so tests can compare progress totals with the real size, or serve a damaged copy.
    archive_bytes = read_file(archive);
    service.set_archive(archive_bytes, chunked);
    // The second platform is a decoy whose address leads nowhere and whose signature is not one;
    // picking the wrong entry makes the update fail.
    nlohmann::json manifest = {
        {"version", version},
        {"pub_date", "2025-03-01T08:00:00Z"},
        {"platforms",
         {{release_target(),
           {{"url", service.base_url() + "/app.tar.gz"}, {"signature", base64(signature)}}},
          {"windows-x86_64", {{"url", "https://example.invalid/x.zip"}, {"signature", "x"}}}}}};
    // A discarded value leaves the key out altogether, while the default nullptr writes an
    // explicit null.
    if (!notes.is_discarded()) manifest["notes"] = notes;
    service.set_manifest(manifest.dump());
  }

  void expect_untouched() {
    EXPECT_EQ(snapshot(bundle), installed);
    // No staging folder left beside it.
    std::vector<std::string> names;
    // Lists the parent folder as well, because a leftover beside the application would not show in
    // the snapshot of the application itself.
    for (const auto& e : fs::directory_iterator(apps))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"qjv.app"});
  }

  TempDir temp;
  FakeUpdateService service;
  MinisignKeys keys;
  fs::path apps, bundle, program;
  std::map<std::string, std::string> installed;
  std::string archive_bytes;
};

TEST_F(Updater, OffersOnlyANewerVersion) {
  const std::pair<const char*, bool> cases[] = {
      {"1.7.0", true},  {"1.6.1", true},  {"v2.0.0", true},      {"1.6.0", false},
      {"1.5.9", false}, {"0.9.0", false}, {"1.6.0-rc.1", false}, {"1.6.1-beta", true},
  };
  for (auto [version, offered] : cases) {
    publish(version, release_entries(version));
    auto found = check_update(config());
    ASSERT_TRUE(found) << version << ": " << found.error();
    // Two layers: the outer result says the check worked, the inner optional whether there is an
    // offer. 1.6.1-beta is offered since it ranks above 1.6.0, and 1.6.0-rc.1 is not since it
    // ranks below.
    EXPECT_EQ(found->has_value(), offered) << version;
  }
}

TEST_F(Updater, CheckRepliesWithVersionCurrentVersionAndNotes) {
  // No state is registered, so the update commands have to work without it.
  TestApp app(false);
  publish("1.7.0", release_entries("1.7.0"), "修正護照日期");
  auto r = app.invoke("check_for_update");
  ASSERT_TRUE(r.reply.ok()) << r.reply.error();
  EXPECT_EQ(r.reply.value().dump(),
            R"({"version":"1.7.0","current_version":"1.6.0","notes":"修正護照日期"})");
  // No notes, null notes and empty notes all reply null.
  for (const auto& notes :
       {nlohmann::json(nlohmann::json::value_t::discarded), nlohmann::json(), nlohmann::json("")}) {
    publish("1.7.0", release_entries("1.7.0"), notes);
    r = app.invoke("check_for_update");
    ASSERT_TRUE(r.reply.ok()) << r.reply.error();
    EXPECT_TRUE(r.reply.value()["notes"].is_null()) << r.reply.value().dump();
  }
  publish("1.6.0", release_entries("1.6.0"));
  r = app.invoke("check_for_update");
  ASSERT_TRUE(r.reply.ok());
  // Having nothing to offer is a successful reply of null, not an error; the install command
  // treats the same situation as a failure.
  EXPECT_TRUE(r.reply.value().is_null());
}

TEST_F(Updater, AFailedCheckIsTheCommandsError) {
  TestApp app(false);
  service.set_manifest("not found", 404);
  auto r = app.invoke("check_for_update");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_NE(r.reply.error().find("404"), std::string::npos) << r.reply.error();
  r = app.invoke("download_and_install_update");
  EXPECT_FALSE(r.reply.ok());

  // Valid JSON with a version of the wrong type must also end as an error reply.
  service.set_manifest("{\"version\": 17}");
  EXPECT_FALSE(app.invoke("check_for_update").reply.ok());
  // A newer release without this platform's build cannot be offered.
  service.set_manifest(R"({"version": "1.7.0", "platforms": {}})");
  r = app.invoke("check_for_update");
  ASSERT_FALSE(r.reply.ok());
  // The error names the missing target, so the message tells which build the release lacks.
  EXPECT_NE(r.reply.error().find(release_target()), std::string::npos);
  expect_untouched();
}

// No service asked is no check made: "already the latest version" would be a success never
// earned.
TEST_F(Updater, WithoutAConfiguredServiceTheCheckSaysSo) {
  // Created while both variables are still set, so the commands must look at the environment when
  // they run.
  TestApp app(false);
  ::unsetenv("QJV_UPDATE_ENDPOINT");
  ::unsetenv("QJV_UPDATE_PUBKEY");
  for (const char* command : {"check_for_update", "download_and_install_update"}) {
    auto r = app.invoke(command);
    ASSERT_FALSE(r.reply.ok()) << command;
    EXPECT_EQ(r.reply.error(), kUpdatesNotConfigured) << command;
  }
}

TEST_F(Updater, OnlyHttpsOrTheLoopbackServiceIsAsked) {
  auto c = config();
  // The manifest is never fetched from here: the error has to be about the scheme, not about a
  // host that cannot be reached.
  c.endpoint = "http://updates.example.invalid";
  auto found = check_update(c);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("https"), std::string::npos);
  for (const char* ok : {"https://updates.example/latest.json", "http://127.0.0.1:8/x",
                         "http://localhost/x", "http://[::1]:80/"}) {
    EXPECT_TRUE(check_update_url(ok)) << ok;
  }
  // The host must match as a whole: 127.0.0.1.example merely begins like the loopback address. An
  // https address without a host is refused too.
  for (const char* bad : {"http://10.0.0.1/x", "http://127.0.0.1.example/x", "ftp://x/y",
                          "file:///tmp/x", "https://", "http://user@evil/x"}) {
    EXPECT_FALSE(check_update_url(bad)) << bad;
  }
}

TEST_F(Updater, SameVersionIsNotInstalled) {
  TestApp app(false);
  publish("1.6.0", release_entries("1.6.0"));
  auto r = app.invoke("download_and_install_update");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_EQ(r.reply.error(), kNoUpdate);
  expect_untouched();
}

TEST_F(Updater, AGoodUpdateSwapsTheFolderAndTheRestartStartsTheNewProgram) {
  TestApp app(false);
  publish("1.7.0", release_entries("1.7.0"));
  auto r = app.invoke("download_and_install_update");
  ASSERT_TRUE(r.reply.ok()) << r.reply.error();
  EXPECT_TRUE(r.reply.value().is_null());

  // The events were sent before the install command replied, so the list is complete here.
  const auto events = app.shell.events();
  ASSERT_GE(events.size(), 2u);
  std::uint64_t last = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "update://progress");
    EXPECT_EQ(e.payload["total"], archive_bytes.size());
    // Starting from 0, each count must be strictly larger than the one before, which rules out an
    // empty first event and repeated ones.
    EXPECT_GT(e.payload["downloaded"].get<std::uint64_t>(), last);
    last = e.payload["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, archive_bytes.size());

  EXPECT_EQ(read_file(bundle / "version.txt"), "1.7.0");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(apps))
    names.push_back(e.path().filename());
  // Neither the staging folder nor the replaced version may remain beside the new one.
  EXPECT_EQ(names, std::vector<std::string>{"qjv.app"});

  r = app.invoke("restart_app");
  ASSERT_TRUE(r.reply.ok()) << r.reply.error();
  // After an install the new program is started directly and the shell is told to exit with 0, so
  // its own restart is not used.
  EXPECT_EQ(app.shell.exit_code(), 0);
  EXPECT_EQ(app.shell.restarts(), 0);
  // The new program runs on its own, so its output is polled for at most 500 times 10 ms, about 5
  // seconds; a missing file reads as empty.
  for (int i = 0; i < 500 && read_file(marker()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // "new" proves that the swapped program ran, and the argument that the remembered launch was
  // repeated.
  EXPECT_EQ(read_file(marker()), "new --from-test\n");
}

TEST_F(Updater, WithoutContentLengthEveryEventHasNoTotal) {
  TestApp app(false);
  publish("1.7.0", release_entries("1.7.0"), "notes", /*chunked=*/true);
  auto r = app.invoke("download_and_install_update");
  ASSERT_TRUE(r.reply.ok()) << r.reply.error();
  const auto events = app.shell.events();
  ASSERT_GE(events.size(), 2u);
  for (const auto& e : events)
    EXPECT_TRUE(e.payload["total"].is_null()) << e.payload.dump();
  // The byte count still reaches the full archive size although no event could state a total.
  EXPECT_EQ(events.back().payload["downloaded"], archive_bytes.size());
  EXPECT_EQ(read_file(bundle / "version.txt"), "1.7.0");
}

TEST_F(Updater, ARefusedDownloadReportsItsStatus) {
  TestApp app(false);
  publish("1.7.0", release_entries("1.7.0"));
  // Has to follow publish, which sets the status back to 200 along with the archive.
  service.set_archive_status(404);
  auto r = app.invoke("download_and_install_update");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_EQ(r.reply.error(), "Download request failed with status: 404");
  // The body of a refused response must not be reported as download progress.
  EXPECT_TRUE(app.shell.events().empty());
  expect_untouched();
}

TEST_F(Updater, ABadSignatureLeavesTheInstalledFolderUntouched) {
  TestApp app(false);
  TempDir other_dir;
  const auto other = make_minisign_keys(other_dir.path());
  // The archive is intact and properly signed, but by a key the application is not configured
  // with.
  publish("1.7.0", release_entries("1.7.0"), nullptr, false, &other);
  auto r = app.invoke("download_and_install_update");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_NE(r.reply.error().find("another key"), std::string::npos) << r.reply.error();
  expect_untouched();

  // Signed by the right key, but the service sends other bytes.
  publish("1.7.0", release_entries("1.7.0"));
  auto swapped = archive_bytes;
  // One flipped bit leaves the length as it was, so a size check would not notice; the manifest
  // still carries the signature of the original bytes.
  swapped[swapped.size() / 2] ^= 1;
  service.set_archive(swapped);
  r = app.invoke("download_and_install_update");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_NE(r.reply.error().find("signature does not match"), std::string::npos) << r.reply.error();
  expect_untouched();
}

TEST_F(Updater, AnArchiveWithADotDotEntryIsRefused) {
  TestApp app(false);
  auto entries = release_entries("1.7.0");
  // Added last, after a complete release: a valid tree unpacked before the bad entry must not be
  // installed either.
  entries.push_back(tar_file("qjv.app/../../escaped.txt", "x"));
  publish("1.7.0", entries);
  auto r = app.invoke("download_and_install_update");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_NE(r.reply.error().find("unsafe path"), std::string::npos) << r.reply.error();
  // Where the entry would land depends on where the archive is unpacked, so both the apps folder
  // and its parent are checked.
  EXPECT_FALSE(fs::exists(temp.path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(apps / "escaped.txt"));
  expect_untouched();
}

TEST_F(Updater, AnArchiveWithoutTheProgramIsNotInstalled) {
  TestApp app(false);
  // Signature and paths are in order here; what stops the install is that the new folder has no
  // program to start.
  publish("1.7.0", {tar_dir("qjv.app/"), tar_file("qjv.app/readme", "x")});
  auto r = app.invoke("download_and_install_update");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_NE(r.reply.error().find("bin/qjv"), std::string::npos) << r.reply.error();
  expect_untouched();
}

TEST_F(Updater, OutsideAnApplicationFolderNothingIsInstalledAndRestartRelaunches) {
  TestApp app(false);
  const auto build_program = temp.path() / "build" / "qjv";
  // Replaces the launch remembered in SetUp with a path that has no .app folder above it, as in a
  // build tree.
  remember_launch(build_program, {});
  publish("1.7.0", release_entries("1.7.0"));
  auto r = app.invoke("download_and_install_update");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_NE(r.reply.error().find(".app"), std::string::npos) << r.reply.error();
  expect_untouched();

  r = app.invoke("restart_app");
  ASSERT_TRUE(r.reply.ok()) << r.reply.error();
  // With no installed update to start, the restart is left to the shell, and no exit code is set.
  EXPECT_EQ(app.shell.restarts(), 1);
  EXPECT_FALSE(app.shell.exit_code().has_value());
}

TEST(AppBundle, TheFolderIsTheNearestWithTheAppExtension) {
  // An empty folder stands for "none found". With nested folders the one closest to the program
  // wins, a path that itself ends in .app counts, a bare ".app" has no extension and does not, and
  // case matters.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.local/opt/qjv.app/bin/qjv", "/home/u/.local/opt/qjv.app"},
      {"/opt/a.app/b.app/bin/qjv", "/opt/a.app/b.app"},
      {"/opt/qjv.app", "/opt/qjv.app"},
      {"/work/build/qjv", ""},
      {"/usr/bin/qjv", ""},
      {"/opt/.app/bin/qjv", ""},
      {"/opt/qjv.apps/bin/qjv", ""},
      {"/opt/qjv.App/bin/qjv", ""},
  };
  for (auto [program, folder] : cases) {
    auto found = find_app_bundle(program);
    EXPECT_EQ(found ? found->string() : std::string(), folder) << program;
  }
}

}  // namespace
}  // namespace qjv::testing
