/*
 * Pins down how projects are named, dated, created, listed, serialised to JSON and renamed. The
 * tests call the free functions on a scratch folder with a fixed instant, and with a fixed time
 * zone where local time shows in the result, so ids and timestamps can be compared literally.
 * Files are read back through read_encrypted with the same key that wrote them, which checks the
 * stored text apart from the listing code. ProjectStore serves here mainly to plant or read tables
 * around those calls.
 */
#include "project/projects.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/project/store_test_support.hpp"
#include "project/encrypted_file.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"
#include "project/project_store.hpp"
#include "project/result_table.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using testing_support::listing;
using testing_support::ScopedTimeZone;
using testing_support::ScratchDir;

const ScrambleKey& kKey = DEFAULT_SCRAMBLE_KEY;

// 2025-01-01T01:30:00Z, 09:30 in Taipei.
system_clock::time_point at(long long extra_ns = 0) {
  // The cast is needed because system_clock's tick is implementation-defined and a nanosecond sum
  // does not convert implicitly to a coarser one. extra_ns sets the fraction of the second, so
  // at(123000000) is 01:30:00.123Z.
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(1735695000) + std::chrono::nanoseconds(extra_ns)));
}

// Draws the given suffixes in order.
IdSuffixSource suffixes(std::vector<std::string> list) {
  // The position sits behind a shared_ptr so that copies of the returned function go on through
  // one list instead of each starting again. Drawing more suffixes than were given makes at()
  // throw, which fails the test.
  auto state = std::make_shared<std::pair<std::vector<std::string>, size_t>>(std::move(list), 0);
  return [state] { return state->first.at(state->second++); };
}

TEST(ProjectName, TrimmedAndRefusedWhenBlankBrokenControlledOrTooLong) {
  struct Case {
    std::string name;
    std::string stored;  // empty: refused with `message`
    std::string message;
  };
  // One hundred characters of three UTF-8 bytes each, 300 bytes in all. It is accepted while 300
  // letters x, the same number of bytes, are refused, so the limit counts characters and not
  // bytes.
  const std::string hundred = [] {
    std::string s;
    for (int i = 0; i < 100; ++i)
      s += "名";
    return s;
  }();
  // Trimming covers the ideographic space U+3000 and the no-break space U+00A0, so a name made
  // only of these counts as blank. U+0085 and U+2028 are refused along with CR and LF. The NUL
  // case passes its length explicitly, as the string would otherwise end at "a".
  const std::vector<Case> cases = {
      {"入境團 A", "入境團 A", ""},
      {" \t入境團 A\u3000 ", "入境團 A", ""},
      {"<b>粗體</b> & \"引號\"", "<b>粗體</b> & \"引號\"", ""},
      {"", "", "專案名稱不可空白"},
      {"   ", "", "專案名稱不可空白"},
      {"\u3000\u00a0", "", "專案名稱不可空白"},
      {"第一行\n第二行", "", "專案名稱不可包含換行或控制字元"},
      {"a\rb", "", "專案名稱不可包含換行或控制字元"},
      {std::string("a\0b", 3), "", "專案名稱不可包含換行或控制字元"},
      {"a\u0085b", "", "專案名稱不可包含換行或控制字元"},
      {"a\u2028b", "", "專案名稱不可包含換行或控制字元"},
      {"bad \xff", "", "專案名稱含有無法辨識的字元"},
      {hundred, hundred, ""},
      {hundred + "名", "", "專案名稱最多 100 個字"},
      {std::string(300, 'x'), "", "專案名稱最多 100 個字"},
  };
  for (const auto& c : cases) {
    auto r = check_project_name(c.name);
    // An empty message marks a name that must be accepted. The ASSERT in each branch stops the
    // test before the value or the error is read from a result in the other state.
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.stored);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.message) << c.name;
    }
  }
}

TEST(ProjectTime, Rfc3339WithLocalOffsetAndShortestFraction) {
  struct Case {
    const char* tz;
    long long ns;
    std::string text;
  };
  // The fraction has no digits, or three, six or nine: 100000 ns is 0.0001 s and prints as
  // .000100, not .0001. UTC is written +00:00 and not Z. St. John's is three and a half hours
  // behind, so 01:30 on 1 January becomes 22:00 on 31 December.
  const std::vector<Case> cases = {
      {"Asia/Taipei", 0, "2025-01-01T09:30:00+08:00"},
      {"Asia/Taipei", 123000000, "2025-01-01T09:30:00.123+08:00"},
      {"Asia/Taipei", 123456000, "2025-01-01T09:30:00.123456+08:00"},
      {"Asia/Taipei", 123456789, "2025-01-01T09:30:00.123456789+08:00"},
      {"Asia/Taipei", 100000, "2025-01-01T09:30:00.000100+08:00"},
      {"UTC", 0, "2025-01-01T01:30:00+00:00"},
      {"America/St_Johns", 5000000, "2024-12-31T22:00:00.005-03:30"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(format_rfc3339_local(at(c.ns)), c.text) << c.tz;
  }
  ScopedTimeZone tz("Asia/Taipei");
  // The id uses local time and drops the fraction: 999999999 ns past the second still gives
  // 093000, not 093001.
  EXPECT_EQ(make_project_id(at(999999999), "1a2b3c"), "20250101_093000_1a2b3c");
}

TEST(CreateProject, WritesHeaderAndMetaAndIsListedAtOnce) {
  ScopedTimeZone tz("Asia/Taipei");
  ScratchDir dir;
  const fs::path projects = dir.path() / "projects";
  auto created = create_project(projects, kKey, "  Tour 1 ", at(123000000));
  ASSERT_TRUE(created) << created.error();
  const ProjectSummary& s = *created;
  EXPECT_TRUE(std::regex_match(s.id, std::regex("20250101_093000_[0-9a-f]{6}"))) << s.id;
  // create_project keeps the name as given, spaces included; trimming is the work of
  // check_project_name.
  EXPECT_EQ(s.name, "  Tour 1 ");
  EXPECT_EQ(s.created_at, "2025-01-01T09:30:00.123+08:00");
  EXPECT_EQ(s.updated_at, s.created_at);
  EXPECT_EQ(s.record_count, 0u);

  EXPECT_EQ(listing(projects / s.id),
            (std::vector<std::string>{"data.csv", "data.csv.check", "images", "meta.txt"}));
  EXPECT_EQ(*read_encrypted(meta_path(projects, s.id), kKey), "  Tour 1 \n" + s.created_at);
  EXPECT_EQ(*read_encrypted(data_csv_path(projects, s.id), kKey), rows_to_csv({}));

  const auto list = load_project_list(projects, kKey);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, s.id);
  EXPECT_EQ(list[0].name, s.name);
  EXPECT_EQ(list[0].created_at, s.created_at);
  EXPECT_EQ(list[0].record_count, 0u);
  // updated_at is the newer of the two files' modification times.
  const auto newest = std::max(fs::last_write_time(meta_path(projects, s.id)),
                               fs::last_write_time(data_csv_path(projects, s.id)));
  // File times count on file_clock, so they are moved to the system clock and cast to its tick
  // before they can be formatted like the listed value.
  EXPECT_EQ(list[0].updated_at,
            format_rfc3339_local(std::chrono::time_point_cast<system_clock::duration>(
                std::chrono::file_clock::to_sys(newest))));
}

TEST(CreateProject, SameSecondGivesDifferentSuffixesAndAClashDrawsAgain) {
  ScopedTimeZone tz("Asia/Taipei");
  ScratchDir dir;
  auto a = create_project(dir.path(), kKey, "a", at());
  auto b = create_project(dir.path(), kKey, "b", at());
  ASSERT_TRUE(a && b);
  // The first 16 characters are the date, the time and both underscores, "20250101_093000_"; only
  // the suffix after them may differ.
  EXPECT_EQ(a->id.substr(0, 16), b->id.substr(0, 16));
  EXPECT_NE(a->id, b->id);

  // An existing folder with the drawn id is never reused: its files stay as they were.
  ASSERT_TRUE(create_project(dir.path(), kKey, "first", at(), suffixes({"aaaaaa"})));
  const std::string taken = "20250101_093000_aaaaaa";
  ASSERT_TRUE(ProjectStore(dir.path(), kKey).lock(taken).write_rows({{{"row_id", "keep"}}}));
  // The first suffix drawn is already a folder, so the second is used, and the row written to the
  // taken project must still be there.
  auto again = create_project(dir.path(), kKey, "second", at(), suffixes({"aaaaaa", "bbbbbb"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "20250101_093000_bbbbbb");
  EXPECT_EQ(ProjectStore(dir.path(), kKey).read_rows(taken).size(), 1u);
  EXPECT_EQ(*read_encrypted(meta_path(dir.path(), taken), kKey),
            "first\n2025-01-01T09:30:00+08:00");
}

TEST(CreateProject, UnwritableProjectsFolderReportsTheError) {
  ScratchDir dir;
  testing_support::spit(dir.path() / "projects", "a file, not a folder");
  auto r = create_project(dir.path() / "projects", kKey, "x", at());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// A create cut short by a full disk (here a file size limit) leaves no folder behind.
TEST(CreateProject, AFailedWriteLeavesNoFolder) {
  ScratchDir dir;
  // r starts as a placeholder failure because it has to outlive the block below. The block ends
  // the size limit before the checks run.
  Result<ProjectSummary> r = fail(std::string());
  {
    testing_support::FileSizeLimit limit(16);
    r = create_project(dir.path(), kKey, "x", at());
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(testing_support::listing(dir.path()).empty());
}

TEST(ProjectList, MetaVariantsAndNonProjects) {
  ScratchDir dir;
  const fs::path p = dir.path();
  // A nullopt meta leaves meta.txt out altogether, while an empty string writes an empty one; the
  // two are separate cases for the listing.
  auto make = [&](const std::string& id, const std::optional<std::string>& meta) {
    fs::create_directories(p / id);
    ASSERT_TRUE(ProjectStore(p, kKey).lock(id).write_rows({}));
    if (meta) {
      ASSERT_TRUE(write_encrypted(meta_path(p, id), *meta, kKey));
    }
  };
  make("only_name", std::string("Just a name"));
  make("empty_meta", std::string());
  make("bad_utf8", std::string("\xff\xfe\nx"));
  make("no_meta", std::nullopt);
  make("with_lf", std::string("Line one\nLine two\nLine three"));
  make("crlf", std::string("Windows\r\n2025-01-01T09:30:00+08:00\r\n"));
  make("empty_first", std::string("\n2025-01-01T09:30:00+08:00"));
  fs::create_directories(p / "no_data" / "images");
  testing_support::spit(p / "plain_file", "x");

  // Keyed by id, so the comparison does not depend on the order of the list.
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (const auto& s : load_project_list(p, kKey))
    got[s.id] = {s.name, s.created_at};
  // The first line is the name and the second the creation time, taken as it stands even when it
  // is no date. The id replaces the name when meta.txt is missing, empty or not UTF-8, but an
  // empty first line followed by more text stays an empty name. no_data and plain_file are absent
  // because neither holds a data.csv.
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"only_name", {"Just a name", ""}},
      {"empty_meta", {"empty_meta", ""}},
      {"bad_utf8", {"bad_utf8", ""}},
      {"no_meta", {"no_meta", ""}},
      {"with_lf", {"Line one", "Line two"}},
      {"crlf", {"Windows", "2025-01-01T09:30:00+08:00"}},
      {"empty_first", {"", "2025-01-01T09:30:00+08:00"}},
  };
  EXPECT_EQ(got, want);
}

TEST(ProjectList, CountsReadableRecordsAndSortsNewestFirstStably) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "p1");
  // The third record has two fields where the header has more, so it is not counted and 2 remain.
  ASSERT_TRUE(write_encrypted(data_csv_path(dir.path(), "p1"),
                              rows_to_csv({{{"row_id", "a"}}, {{"row_id", "b"}}}) + "short,row\n",
                              kKey));
  auto list = load_project_list(dir.path(), kKey);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].record_count, 2u);

  // a and c share one time, so they show stability: b (March), d (February), then a before c as
  // they came in.
  std::vector<ProjectSummary> v = {{"a", "", "", "2025-01-01T09:00:00+08:00", 0},
                                   {"b", "", "", "2025-03-01T09:00:00+08:00", 0},
                                   {"c", "", "", "2025-01-01T09:00:00+08:00", 0},
                                   {"d", "", "", "2025-02-01T09:00:00+08:00", 0}};
  sort_projects_newest_first(v);
  std::string order;
  for (const auto& s : v)
    order += s.id;
  EXPECT_EQ(order, "bdac");

  EXPECT_TRUE(load_project_list(dir.path() / "missing", kKey).empty());
}

TEST(ProjectSummaryJson, CompactWithKeysInOrder) {
  const ProjectSummary s{"20250101_093000_1a2b3c", "名 \"x\"", "c", "u", 3};
  EXPECT_EQ(
      to_json(s).dump(),
      R"({"id":"20250101_093000_1a2b3c","name":"名 \"x\"","created_at":"c","updated_at":"u","record_count":3})");
}

TEST(RenameProject, KeepsCreatedAtAndRefusesWhatItCannotRename) {
  ScratchDir dir;
  const fs::path p = dir.path();
  fs::create_directories(p / "crlf");
  ASSERT_TRUE(write_encrypted(meta_path(p, "crlf"), "Old\r\n2025-01-01T09:30:00+08:00\r\n", kKey));
  ASSERT_TRUE(rename_project(p, kKey, "crlf", "New\nname"));
  EXPECT_EQ(*read_encrypted(meta_path(p, "crlf"), kKey), "New\nname\n2025-01-01T09:30:00+08:00");

  fs::create_directories(p / "no_meta");
  // Without a meta.txt the rename is refused, and it must not create one as a side effect.
  EXPECT_FALSE(rename_project(p, kKey, "no_meta", "x"));
  EXPECT_TRUE(listing(p / "no_meta").empty());
  EXPECT_FALSE(rename_project(p, kKey, "missing", "x"));
  EXPECT_FALSE(fs::exists(p / "missing"));
  for (const std::string bad : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_FALSE(rename_project(p, kKey, bad, "x")) << bad;
  }
}

}  // namespace
}  // namespace qjv
