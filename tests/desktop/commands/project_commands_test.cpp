/*
 * Drives the project commands through TestApp::invoke, as named calls with JSON arguments, and
 * checks both the reply and what is left on disk. A test makes its project through create_project,
 * then sets up what the commands cannot, such as the lock flag, a run's status or a table row,
 * through the app's shared state. Folder listings taken before a refused command are compared with
 * listings after it, so a refusal that still touched a file would show. The last test leaves the
 * commands aside and checks how the scramble key setting is handled when the state is prepared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commands/project_commands.hpp"
#include "core/project/store_test_support.hpp"
#include "desktop/test_app.hpp"
#include "project/encrypted_file.hpp"
#include "project/image_store.hpp"
#include "project/merge.hpp"
#include "project/project_paths.hpp"
#include "project/result_table.hpp"
#include "startup/setup.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestApp;
using testing_support::image_bytes;
using testing_support::listing;
using testing_support::spit;

// The reply's JSON text, or "error: {text}".
std::string answer(const testing::InvokeResult& r) {
  // Tested before the reply is looked at, and given its own text, so an unanswered command shows
  // up as a plain mismatch in the comparison.
  if (!r.found) return "not found";
  return r.reply.ok() ? r.reply.value().dump() : "error: " + r.reply.error();
}

// Uses EXPECT because gtest's ASSERT macros need a void function. On failure it returns an empty
// ID and the calling test runs on, so later failures there may only follow from this one.
std::string created_id(TestApp& app, const std::string& name) {
  auto r = app.invoke("create_project", {{"name", name}});
  EXPECT_TRUE(r.reply.ok()) << answer(r);
  return r.reply.ok() ? r.reply.value().at("id").get<std::string>() : std::string();
}

TEST(ProjectCommands, LockedApplicationGetsTheLockStateAnswersAndNothingChanges) {
  TestApp app;
  const std::string id = created_id(app, "p");
  const fs::path projects = app.state()->store->root();
  spit(app.temp.path() / "a.jpg", "photo");
  // Must come after created_id, since create_project is itself refused once the flag is false.
  app.state()->unlocked.store(false);
  // Taken with the flag already down, so the comparison at the end covers exactly the commands in
  // the table.
  const std::vector<std::string> before = listing(projects / id);

  struct Case {
    std::string command;
    json args;
    std::string answer;
  };
  // A locked command answers in one of two ways: with the error "locked", or with the harmless
  // value of its normal reply type, an empty list or false. The arguments are otherwise usable
  // where they can be, with a real project and a real file to upload, so the lock decides those
  // answers.
  const std::vector<Case> cases = {
      {"create_project", {{"name", "x"}}, "error: locked"},
      {"list_projects", json::object(), "[]"},
      {"rename_project", {{"projectId", id}, {"name", "x"}}, "false"},
      {"delete_project", {{"projectId", id}}, "false"},
      {"upload_files",
       {{"projectId", id}, {"filePaths", {(app.temp.path() / "a.jpg").string()}}},
       "error: locked"},
      {"get_image_data", {{"projectId", id}, {"filename", "a.jpg"}}, "error: locked"},
      {"delete_result", {{"projectId", id}, {"rowId", "r"}}, "false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(app.invoke(c.command, c.args)), c.answer) << c.command;
  // One entry means both that the refused create added no folder and that the refused delete
  // removed none.
  EXPECT_EQ(listing(projects), std::vector<std::string>{id});
  EXPECT_EQ(listing(projects / id), before);
  EXPECT_TRUE(listing(projects / id / "images").empty());
}

TEST(ProjectCommands, ProjectLifeCycle) {
  TestApp app;
  auto created = app.invoke("create_project", {{"name", "第一批"}});
  ASSERT_TRUE(created.reply.ok()) << answer(created);
  const json summary = created.reply.value();
  const std::string id = summary.at("id");
  // Eight digits, six digits and six lowercase hex digits, as in 20250101_093000_1a2b3c.
  EXPECT_TRUE(std::regex_match(id, std::regex("\\d{8}_\\d{6}_[0-9a-f]{6}"))) << id;
  std::vector<std::string> keys;
  // Walks the reply itself and not the summary copy: a plain nlohmann::json sorts its keys, which
  // would put created_at first and hide the order being checked.
  for (auto it = created.reply.value().begin(); it != created.reply.value().end(); ++it) {
    keys.push_back(it.key());
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "created_at", "updated_at", "record_count"}));

  auto list = app.invoke("list_projects");
  ASSERT_TRUE(list.reply.ok());
  ASSERT_EQ(list.reply.value().size(), 1u);
  EXPECT_EQ(list.reply.value()[0].at("name"), "第一批");
  EXPECT_EQ(list.reply.value()[0].at("record_count"), 0);

  EXPECT_EQ(answer(app.invoke("rename_project", {{"projectId", id}, {"name", "改名"}})), "true");
  EXPECT_EQ(app.invoke("list_projects").reply.value()[0].at("name"), "改名");
  // A rename may change the name but has to leave the creation time as create_project reported it.
  EXPECT_EQ(app.invoke("list_projects").reply.value()[0].at("created_at"),
            summary.at("created_at"));
  EXPECT_EQ(answer(app.invoke("rename_project", {{"projectId", "nope"}, {"name", "x"}})), "false");

  // Names are trimmed; a blank or broken one is refused with its reason and changes nothing.
  EXPECT_EQ(answer(app.invoke("rename_project", {{"projectId", id}, {"name", "  新名 "}})), "true");
  EXPECT_EQ(app.invoke("list_projects").reply.value()[0].at("name"), "新名");
  EXPECT_EQ(answer(app.invoke("rename_project", {{"projectId", id}, {"name", "兩\n行"}})),
            "error: 專案名稱不可包含換行或控制字元");
  EXPECT_EQ(answer(app.invoke("create_project", {{"name", " \t "}})), "error: 專案名稱不可空白");
  EXPECT_EQ(app.invoke("list_projects").reply.value().size(), 1u);
  EXPECT_EQ(app.invoke("list_projects").reply.value()[0].at("name"), "新名");
  EXPECT_EQ(answer(app.invoke("rename_project", {{"projectId", id}, {"name", "改名"}})), "true");

  // Plants a status entry so that the delete has one to clear; the count of 0 further down proves
  // it went with the project. "done" does not block a delete, unlike "processing".
  app.state()->project_status.with([&](auto& m) { m[id].status = "done"; });
  // An ID with a path step in it gets false, not an error, and the project is still there for the
  // next delete to remove.
  EXPECT_EQ(answer(app.invoke("delete_project", {{"projectId", "../projects"}})), "false");
  EXPECT_EQ(answer(app.invoke("delete_project", {{"projectId", id}})), "true");
  EXPECT_EQ(answer(app.invoke("delete_project", {{"projectId", id}})), "false");
  EXPECT_EQ(app.state()->project_status.with([&](auto& m) { return m.count(id); }), 0u);
  EXPECT_EQ(answer(app.invoke("list_projects")), "[]");
  // Deleting the last project removes its own folder but leaves the root that holds the projects.
  EXPECT_TRUE(fs::is_directory(app.state()->store->root()));
}

// While a run of the project is under way its files are in use: the delete is refused, with the
// reason, before any file is touched.
TEST(ProjectCommands, DeleteDuringARunIsRefusedBeforeAnyFileIsTouched) {
  TestApp app;
  const std::string id = created_id(app, "p");
  const fs::path folder = app.state()->store->project_dir(id);
  const std::vector<std::string> before = listing(folder);
  app.state()->project_status.with([&](auto& m) { m[id].status = "processing"; });
  EXPECT_EQ(answer(app.invoke("delete_project", {{"projectId", id}})),
            "error: " + std::string(kDeleteWhileRunning));
  EXPECT_EQ(listing(folder), before);
  EXPECT_EQ(app.invoke("list_projects").reply.value().size(), 1u);

  // The same delete goes through once the status is no longer "processing", so the refusal hung on
  // the status alone.
  app.state()->project_status.with([&](auto& m) { m[id].status = "done"; });
  EXPECT_EQ(answer(app.invoke("delete_project", {{"projectId", id}})), "true");
  EXPECT_FALSE(fs::exists(folder));
}

TEST(ProjectCommands, ImagesUploadServeAndDeleteWithTheirRow) {
  TestApp app;
  const std::string id = created_id(app, "p");
  const auto& s = *app.state();
  spit(app.temp.path() / "a.png", image_bytes("PNG-A"));
  spit(app.temp.path() / "b.jpg", image_bytes("JPG-B"));
  // Four paths for three outcomes: a.png and b.jpg are uploaded (2), the second a.png is skipped
  // as a duplicate (1), and the path with no file is refused with its reason. One bad path does
  // not fail the whole call.
  const json paths = {(app.temp.path() / "a.png").string(), (app.temp.path() / "b.jpg").string(),
                      (app.temp.path() / "a.png").string(), (app.temp.path() / "none").string()};
  EXPECT_EQ(answer(app.invoke("upload_files", {{"projectId", id}, {"filePaths", paths}})),
            R"({"uploaded":2,"skipped":1,"refused":[{"file":")" +
                (app.temp.path() / "none").string() +
                R"(","reason":"無法讀取檔案（No such file or directory）"}]})");
  // A well-formed ID without a project and an ID that could leave the root get different errors.
  EXPECT_EQ(answer(app.invoke("upload_files", {{"projectId", "gone"}, {"filePaths", paths}})),
            "error: Project not found");
  EXPECT_EQ(answer(app.invoke("upload_files", {{"projectId", ".."}, {"filePaths", paths}})),
            "error: Invalid project ID");

  std::string png;
  // The upload reply holds only counts, so the stored name is looked up by its extension. The size
  // test comes first because size() - 4 would wrap around on a shorter name and make substr throw.
  for (const auto& n : listing(images_dir(s.store->root(), id))) {
    if (n.size() > 4 && n.substr(n.size() - 4) == ".png") png = n;
  }
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(answer(app.invoke("get_image_data", {{"projectId", id}, {"filename", png}})),
            json(image_data_url(image_bytes("PNG-A"), "png")).dump());
  // The path would resolve to the very image just served, yet it is refused for its form.
  EXPECT_EQ(answer(app.invoke("get_image_data", {{"projectId", id}, {"filename", "x/../" + png}})),
            "error: Invalid path");

  // The row names only the png, so b's image belongs to no row. The handle from lock() is a
  // temporary that ends with this statement, before delete_result is invoked.
  ASSERT_TRUE(s.store->lock(id).write_rows({{{"row_id", "r1"}, {"source_files", png}}}));
  EXPECT_EQ(answer(app.invoke("delete_result", {{"projectId", id}, {"rowId", "nope"}})), "false");
  EXPECT_EQ(answer(app.invoke("delete_result", {{"projectId", id}, {"rowId", "r1"}})), "true");
  EXPECT_TRUE(s.store->read_rows(id).empty());
  // Two hashes were stored by the upload; the one of the deleted image goes with it, leaving b's.
  EXPECT_EQ(s.store->lock(id).read_hashes()->size(), 1u);
  EXPECT_EQ(listing(images_dir(s.store->root(), id)).size(), 2u);  // b's image and .hashes
}

// Two writers of one project at the same time, each adding rows (as a run's merge does) and
// hashes (through upload_files): with the project's write lock, neither loses the other's work.
TEST(ProjectCommands, ConcurrentWritersOfOneProjectLoseNothing) {
  TestApp app;
  const std::string id = created_id(app, "p");
  AppState& s = *app.state();
  constexpr int kPerThread = 40;
  const fs::path picked = app.temp.path() / "picked";
  fs::create_directories(picked);

  auto writer = [&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      // Tags run from 0-0 to 1-39 and go into the image bytes, the file name and the row's name,
      // so no upload counts as a duplicate and no two rows merge.
      const std::string tag = std::to_string(t) + "-" + std::to_string(i);
      spit(picked / (tag + ".jpg"), image_bytes("image " + tag));
      auto r = app.invoke("upload_files",
                          {{"projectId", id}, {"filePaths", {(picked / (tag + ".jpg")).string()}}});
      EXPECT_EQ(answer(r), R"({"uploaded":1,"skipped":0,"refused":[]})");
      // Held from the read through the write until the end of the loop body. Were the lock taken
      // only for the write, the other thread could save between the two and its row would be
      // overwritten by the older copy.
      auto project = s.store->lock(id);
      auto rows = project.read_rows();
      merge_row(rows, {{"english_name", "P " + tag}, {"source_files", tag + ".jpg"}});
      EXPECT_TRUE(project.write_rows(rows));
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();

  // Two threads with 40 rounds each give 80 rows and 80 hashes, and 81 entries in the images
  // folder, the extra one being .hashes.
  EXPECT_EQ(s.store->read_rows(id).size(), 2u * kPerThread);
  EXPECT_EQ(s.store->lock(id).read_hashes()->size(), 2u * kPerThread);
  EXPECT_EQ(listing(images_dir(s.store->root(), id)).size(), 2u * kPerThread + 1);
  // No temporary file left behind.
  EXPECT_EQ(listing(project_dir(s.store->root(), id)),
            (std::vector<std::string>{"data.csv", "data.csv.check", "data.csv.previous", "images",
                                      "meta.txt"}));
}

TEST(ScrambleKeySetup, MalformedSettingIsFatalBeforeAnythingIsTouched) {
  testing::TempDir tmp;
  // Not created here, so its absence after the bad key shows that the setting is checked before
  // any folder is made.
  const fs::path data = tmp.path() / "com.qjvocr.desktop";
  auto bad = prepare_app_state(data, std::string_view("not-a-key"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("QJV_SCRAMBLE_KEY"), std::string::npos);
  EXPECT_FALSE(fs::exists(data));

  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  auto good = prepare_app_state(data, hex);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ((*good)->store->key(), *parse_scramble_key(hex));
  // With no key argument the state is still prepared, using the default key.
  auto unset = prepare_app_state(tmp.path() / "other");
  ASSERT_TRUE(unset);
  EXPECT_EQ((*unset)->store->key(), DEFAULT_SCRAMBLE_KEY);
}

}  // namespace
}  // namespace qjv
