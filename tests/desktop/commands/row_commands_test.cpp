/*
 * Tests update_result and delete_row against a project whose folder and two-row table are written
 * straight through the store, without create_project. The fixture's update and remove wrap the
 * command calls, and stored reads the table back from disk. Where a command must change nothing,
 * the table file's raw bytes are compared before and after, which would also catch a rewrite with
 * different bytes but equal rows. The two commands differ in how they fail: update_result reports
 * an error text, except for a missing row, while delete_row answers false.
 */
#include "commands/row_commands.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/recognition/td3_support.hpp"
#include "desktop/test_app.hpp"
#include "project/encrypted_file.hpp"
#include "project/project_paths.hpp"
#include "project/result_table.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kProject = "20250101_093000_1a2b3c";

// Opened as binary so the bytes come back unaltered; a file that cannot be opened reads as an
// empty string.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RowCommands : public ::testing::Test {
 protected:
  // Runs before each test on a fresh app. The images folder is created by hand, which also makes
  // the project folder that the table is written into.
  void SetUp() override {
    state = app.state();
    fs::create_directories(images_dir(state->store->root(), kProject));
    test::Td3 d;
    // The first row carries the MRZ text and two images and is the one edited; the second has no
    // MRZ and serves as the neighbour that must survive.
    rows = {
        {{"row_id", "0a1b2c3d"},
         {"chinese_name", "陳美玲"},
         {"english_name", "CHEN, MEI-LING"},
         {"passport_number", "312345679"},  // misread: the MRZ says 312345678
         {"date_of_birth", "1980.01.02"},
         {"passport_expiry_date", "2030.03.03"},
         {"id_number", "A123456789"},
         {"mrz_raw", test::td3_line1(d) + "|" + test::td3_line2_bad(d)},
         {"mrz_validated", "false"},
         {"source_files", "a.jpg|b.jpg"}},
        {{"row_id", "ffff0000"}, {"chinese_name", "林建生"}, {"source_files", "c.jpg"}},
    };
    ASSERT_TRUE(state->store->lock(kProject).write_rows(rows));
  }

  fs::path data_csv() const { return data_csv_path(state->store->root(), kProject); }
  std::vector<ResultRow> stored() const { return state->store->read_rows(kProject); }
  // The project can be overridden so that the refusal tests can pass a bad ID with an otherwise
  // good edit.
  CommandReply update(const std::string& row_id, const json& updates,
                      const std::string& project = kProject) {
    return app
        .invoke("update_result", {{"projectId", project}, {"rowId", row_id}, {"updates", updates}})
        .reply;
  }
  CommandReply remove(const std::string& row_id, const std::string& project = kProject) {
    return app.invoke("delete_row", {{"projectId", project}, {"rowId", row_id}}).reply;
  }

  // Declared before state, so it is built first and destroyed last, after the fixture has let go
  // of its share of the state.
  testing::TestApp app;
  std::shared_ptr<AppState> state;
  std::vector<ResultRow> rows;
};

TEST_F(RowCommands, UpdateResultSavesTheEditWithDerivedValues) {
  // Besides two real edits this sends a value for mrz_validated, which is stored as "manual" and
  // not as the "true" sent, and a key the table does not keep, which is dropped.
  auto reply = update("0a1b2c3d", {{"passport_number", "312345678"},
                                   {"english_name", "LIN, MEI-LING"},
                                   {"mrz_validated", "true"},
                                   {"note", "dropped"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json(true));
  const auto after = stored();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].at("passport_number"), "312345678");
  EXPECT_EQ(after[0].at("mrz_validated"), "manual");  // all four now match the MRZ
  EXPECT_EQ(after[0].at("name_review"), "1");         // LIN is no spelling of 陳
  EXPECT_EQ(after[0].at("source_files"), "a.jpg|b.jpg");
  EXPECT_FALSE(after[0].count("note"));
  EXPECT_EQ(after[1], stored()[1]);

  // Correcting the name alone clears the flag and leaves mrz_validated alone.
  ASSERT_TRUE(update("0a1b2c3d", {{"english_name", "CHEN, MEI-LING"}}));
  // A cleared flag is the empty string, not "0".
  EXPECT_EQ(stored()[0].at("name_review"), "");
  EXPECT_EQ(stored()[0].at("mrz_validated"), "manual");
}

TEST_F(RowCommands, UpdateResultOfAMissingRowAnswersFalseAndWritesNothing) {
  const std::string before = file_bytes(data_csv());
  auto reply = update("deadbeef", {{"sex", "F"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json(false));
  EXPECT_EQ(file_bytes(data_csv()), before);
}

TEST_F(RowCommands, UpdateResultRefusals) {
  const std::string before = file_bytes(data_csv());
  // Empty, parent folder, and both kinds of slash: each is refused before a path is built into the
  // table.
  for (const char* bad : {"", "..", "a/b", "a\\b"}) {
    auto reply = update("0a1b2c3d", {{"sex", "F"}}, bad);
    ASSERT_FALSE(reply) << bad;
    EXPECT_EQ(reply.error(), "Invalid project ID");
  }
  state->unlocked = false;
  // Both reasons to refuse apply here, and the answer is "locked", so the lock is checked before
  // the project ID.
  auto locked = update("0a1b2c3d", {{"sex", "F"}}, "..");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "locked");
  EXPECT_EQ(file_bytes(data_csv()), before);
}

// The temporary file's name is built from the process ID, and the command runs in this same
// process, so the test can work out the name and block it beforehand.
TEST_F(RowCommands, UpdateResultReportsAFailedWriteAndKeepsTheFile) {
  const std::string before = file_bytes(data_csv());
  // The temporary file cannot be created where a folder of its name stands.
  fs::create_directory(encrypted_temp_path(data_csv(), static_cast<long>(::getpid())));
  auto reply = update("0a1b2c3d", {{"sex", "F"}});
  ASSERT_FALSE(reply);
  // Said to the operator without the table's path.
  EXPECT_EQ(reply.error(), "資料檔的名稱已被資料夾佔用（Is a directory）");
  EXPECT_EQ(file_bytes(data_csv()), before);
}

// Unlike delete_result, which removes the row's image and its hash, delete_row takes out only the
// table row.
TEST_F(RowCommands, DeleteRowKeepsTheImages) {
  const fs::path images = images_dir(state->store->root(), kProject);
  for (const char* name : {"a.jpg", "b.jpg", ".hashes"})
    std::ofstream(images / name) << "x";
  const std::string hashes = file_bytes(images / ".hashes");

  auto reply = remove("0a1b2c3d");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json(true));
  const auto after = stored();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].at("row_id"), "ffff0000");
  EXPECT_TRUE(fs::exists(images / "a.jpg"));
  EXPECT_TRUE(fs::exists(images / "b.jpg"));
  EXPECT_EQ(file_bytes(images / ".hashes"), hashes);

  // The row is already gone, so repeating the delete answers false.
  EXPECT_EQ(*remove("0a1b2c3d"), json(false));
}

// A bad project ID, a failed write and the lock all give a plain false, where update_result would
// give each its own error text.
TEST_F(RowCommands, DeleteRowAnswersFalseForEveryFailure) {
  const std::string before = file_bytes(data_csv());
  EXPECT_EQ(*remove("0a1b2c3d", ".."), json(false));
  fs::create_directory(encrypted_temp_path(data_csv(), static_cast<long>(::getpid())));
  EXPECT_EQ(*remove("0a1b2c3d"), json(false));
  EXPECT_EQ(file_bytes(data_csv()), before);
  state->unlocked = false;
  EXPECT_EQ(*remove("ffff0000"), json(false));
  // The store reads the table even while the flag is down, so the count can be checked here
  // without unlocking.
  EXPECT_EQ(stored().size(), 2u);
}

}  // namespace
}  // namespace qjv
