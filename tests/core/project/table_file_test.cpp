#include "project/table_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/project/store_test_support.hpp"
#include "project/encrypted_file.hpp"
#include "project/merge.hpp"
#include "project/project_paths.hpp"
#include "project/project_store.hpp"
#include "project/result_table.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::listing;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::spit;

const ScrambleKey& kKey = DEFAULT_SCRAMBLE_KEY;
constexpr int kRows = 9;

std::string row_id(int i) {
  return "aaaa000" + std::to_string(i);
}

// A project of nine rows whose operator saved two corrections, one save after the other: 蕭淑子
// for the second row, then 王小明 for the eighth. The previous generation holds the first only.
struct SavedProject {
  ScratchDir dir;
  ProjectStore store{dir.path(), kKey};
  std::string id;
  std::vector<TableRepair> repairs;

  SavedProject() {
    id = store.create_project("第一批", std::chrono::system_clock::now()).value().id;
    store.on_table_repaired([this](const TableRepair& r) { repairs.push_back(r); });
    std::vector<ResultRow> rows;
    for (int i = 0; i < kRows; ++i) {
      rows.push_back({{"row_id", row_id(i)},
                      {"english_name", "CHEN, MEI " + std::to_string(i)},
                      {"chinese_name", "陳美" + std::to_string(i)},
                      {"sex", "F"},
                      {"date_of_birth", "1980.01.0" + std::to_string(i + 1)},
                      {"source_files", std::to_string(10000000 + i) + ".jpg"}});
    }
    EXPECT_TRUE(store.lock(id).write_rows(rows));
    EXPECT_TRUE(store.lock(id).update_row(row_id(1), {{"chinese_name", "蕭淑子"}}).value());
    EXPECT_TRUE(store.lock(id).update_row(row_id(7), {{"chinese_name", "王小明"}}).value());
  }
  fs::path table() const { return project_dir(store.root(), id) / "data.csv"; }
  std::string plain() const { return read_encrypted(table(), kKey).value(); }
  void put(const std::string& text) const {
    std::string scrambled = text;
    scramble_in_place(scrambled, kKey);
    spit(table(), scrambled);
  }
  std::string chinese_name(const std::vector<ResultRow>& rows, int i) const {
    for (const auto& row : rows) {
      if (row.at("row_id") == row_id(i)) return row.at("chinese_name");
    }
    return "(no row)";
  }
};

// The text of data.csv up to the end of its record `n` (the header is record 0).
std::string first_records(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i <= n; ++i)
    at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

// Each way a table gets damaged: it is never read in silence nor written over. The damaged file
// is set aside as it was, every record that still reads is kept, the previous generation gives
// back the rest, the operator is told which project and what was kept, and the next save starts
// from the whole table.
TEST(DamagedTable, IsSetAsideAndRebuiltFromWhatStillReads) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& saved)> damage;  // nullptr: the file is removed
    std::size_t from_table;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"cut at a row boundary", [](const std::string& t) { return first_records(t, 3); }, 3,
       "資料表與最後一次儲存的內容不符，可能被截斷或改動"},
      {"cut in the middle of a character",
       [](const std::string& t) {
         // Inside 陳美3, the fourth row's Chinese name.
         return t.substr(0, t.find("陳美3") + 4);
       },
       3, "資料表在一筆記錄的中途被截斷"},
      {"garbled header",
       [](const std::string& t) { return std::string(40, '\xa5') + t.substr(40); }, 0,
       "資料表的標題列無法辨識"},
      {"zero bytes", [](const std::string&) { return std::string(); }, 0,
       "資料表是空的（0 位元組）"},
      {"a record that is not UTF-8",
       [](std::string t) { return t.replace(t.find("陳美4"), 3, "\xff\xfe\xfd"); }, 8,
       "資料表有 1 筆記錄無法讀取"},
      {"missing", nullptr, 0, "資料表（data.csv）不見了"},
  };
  for (const auto& c : cases) {
    SavedProject p;
    const std::string saved = p.plain();
    std::string damaged;
    if (c.damage) {
      damaged = c.damage(saved);
      p.put(damaged);
    } else {
      fs::remove(p.table());
    }

    const auto listed = p.store.list_projects();
    ASSERT_EQ(listed.size(), 1u) << c.name;
    EXPECT_EQ(listed[0].record_count, std::size_t{kRows}) << c.name;
    ASSERT_EQ(p.repairs.size(), 1u) << c.name;
    const TableRepair& r = p.repairs[0];
    EXPECT_EQ(r.project_name, "第一批") << c.name;
    EXPECT_EQ(r.problem, c.problem) << c.name;
    EXPECT_EQ(r.from_table, c.from_table) << c.name;
    EXPECT_EQ(r.from_previous, kRows - c.from_table) << c.name;
    const std::string message = table_repair_message(r);
    EXPECT_EQ(message.rfind("專案「第一批」的" + c.problem + "。", 0), 0u) << message;
    if (c.damage) {
      ASSERT_FALSE(r.set_aside.empty()) << c.name;
      EXPECT_NE(message.find(r.set_aside), std::string::npos) << message;
      EXPECT_EQ(read_encrypted(project_dir(p.store.root(), p.id) / r.set_aside, kKey).value(),
                damaged)
          << c.name << ": the damaged table must be kept as it was";
    } else {
      EXPECT_TRUE(r.set_aside.empty());
    }

    // The correction saved two saves ago survives every damage; the last one wherever its record
    // still reads, and it is in the file set aside in every case but the missing one.
    auto rows = p.store.read_rows(p.id);
    EXPECT_EQ(p.chinese_name(rows, 1), "蕭淑子") << c.name;
    const bool last_readable = c.from_table > 7;
    EXPECT_EQ(p.chinese_name(rows, 7), last_readable ? "王小明" : "陳美7") << c.name;

    // A run's next merge and save start from the whole table, and nothing is repaired again.
    auto project = p.store.lock(p.id);
    rows = project.read_rows();
    merge_row(rows, {{"english_name", "LIN, TA"},
                     {"sex", "M"},
                     {"date_of_birth", "1970.01.01"},
                     {"source_files", "20000000.jpg"}});
    ASSERT_TRUE(project.write_rows(rows)) << c.name;
    EXPECT_EQ(p.store.read_rows(p.id).size(), std::size_t{kRows + 1}) << c.name;
    EXPECT_EQ(p.repairs.size(), 1u) << c.name;
  }
}

// Without a record of saves (a project saved by an older version) a table is judged on its own
// records: a sound one is whole, a cut one is still found.
TEST(DamagedTable, WithoutARecordOfSavesTheRecordsDecide) {
  SavedProject p;
  const fs::path folder = project_dir(p.store.root(), p.id);
  fs::remove(folder / "data.csv.check");
  fs::remove(folder / "data.csv.previous");
  EXPECT_EQ(check_table(folder, kKey).state, TableState::Whole);
  EXPECT_EQ(p.store.read_rows(p.id).size(), std::size_t{kRows});
  EXPECT_TRUE(p.repairs.empty());

  const std::string saved = p.plain();
  p.put(saved.substr(0, saved.size() - 5));
  EXPECT_EQ(p.store.read_rows(p.id).size(), std::size_t{kRows - 1});
  ASSERT_EQ(p.repairs.size(), 1u);
  EXPECT_EQ(p.repairs[0].from_previous, 0u);
  EXPECT_EQ(table_repair_message(p.repairs[0]).find("已保留能讀出的 8 筆記錄"),
            std::string("專案「第一批」的資料表在一筆記錄的中途被截斷。").size());
}

// A folder without a table and without anything of a project's is not listed and not repaired
// (a create under way); a project that lost its table with nothing to restore gets an empty one,
// so its images are read again.
TEST(DamagedTable, AMissingTableIsOnlyRebuiltForAProject) {
  ScratchDir dir;
  ProjectStore store(dir.path(), kKey);
  std::vector<TableRepair> repairs;
  store.on_table_repaired([&](const TableRepair& r) { repairs.push_back(r); });
  fs::create_directories(dir.path() / "creating" / "images");
  fs::create_directories(dir.path() / "lost" / "images");
  spit(dir.path() / "lost" / "images" / "a1b2c3d4.jpg", "scrambled photo");
  EXPECT_EQ(store.list_projects().size(), 1u);
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].project_name, "lost");
  EXPECT_EQ(repairs[0].from_table + repairs[0].from_previous, 0u);
  EXPECT_EQ(listing(dir.path() / "creating"), std::vector<std::string>{"images"});
}

}  // namespace
}  // namespace qjv
