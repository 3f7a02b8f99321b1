/*
 * Covers the result table from CSV parsing up to row edits, together with the helpers for source
 * file lists, project ids and person keys. TableFixture gives the table tests two routes to the
 * same data.csv: write and the store's lock go through the code under test, while put, rows, plain
 * and raw reach the file directly. A test can thus plant text the store would not write itself, or
 * see exactly what it wrote. The remaining tests are tables of inputs and expected results that
 * need no folder.
 */
#include "project/result_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/project/store_test_support.hpp"
#include "project/csv.hpp"
#include "project/encrypted_file.hpp"
#include "project/person_key.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"
#include "project/project_store.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;
using testing_support::slurp;

const ScrambleKey& kKey = DEFAULT_SCRAMBLE_KEY;

// Built from RESULT_COLUMNS so that the expected text follows the column list when it changes.
std::string header_line() {
  std::string h;
  for (auto c : RESULT_COLUMNS) {
    if (!h.empty()) h += ',';
    h += c;
  }
  return h + "\n";
}

// Separators in a record of every stored column.
constexpr size_t kCommas = RESULT_COLUMNS.size() - 1;

// One CSV record: `first`, then `commas` separators, then `last`, then a line feed.
std::string record(std::string first, size_t commas, const std::string& last = "") {
  // For example, record("a", 2, "z") gives "a,,z" and a line feed. With kCommas separators and no
  // last value, the fields after the first are all empty.
  return first.append(commas, ',').append(last).append("\n");
}

// A project folder holding a data.csv with the given plain text.
struct TableFixture {
  // The constructor makes only the project folder; no data.csv exists until put or write is
  // called, and rows() is empty until then. store is built from dir.path(), so dir must be
  // declared first.
  ScratchDir dir;
  ProjectStore store{dir.path(), kKey};
  const std::string id = "20250101_093000_1a2b3c";
  TableFixture() { fs::create_directories(dir.path() / id); }
  void put(const std::string& text) {
    ASSERT_TRUE(write_encrypted(data_csv_path(dir.path(), id), text, kKey));
  }
  // The lock is a temporary that lasts until write_rows has returned, so it is free again for the
  // next call.
  Status<IoError> write(const std::vector<ResultRow>& rows) {
    return store.lock(id).write_rows(rows);
  }
  // The rows of the file as it is, parsed.
  std::vector<ResultRow> rows() const {
    // A file that cannot be read gives no rows, the same result as a table with only a header.
    auto text = read_encrypted(data_csv_path(dir.path(), id), kKey);
    return text ? parse_rows(*text) : std::vector<ResultRow>{};
  }
  std::string plain() const { return *read_encrypted(data_csv_path(dir.path(), id), kKey); }
  std::string raw() const { return slurp(data_csv_path(dir.path(), id)); }
};

TEST(Csv, ParsesTheDialect) {
  struct Case {
    std::string text;
    std::vector<CsvRecord> records;
  };
  // LF, CRLF and a lone CR each end a record, and the last record needs no ending. Blank lines are
  // skipped, yet a quoted empty field still makes a record. A quote opens quoting only at the
  // start of a field, text after the closing quote is joined on ("ab"cd reads as abcd), and an
  // unclosed quote takes the rest of the text, line feeds included.
  const std::vector<Case> cases = {
      {"", {}},
      {"a,b\n", {{"a", "b"}}},
      {"a,b", {{"a", "b"}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d", {{"a", "b"}, {"c", "d"}}},
      {"a\n\n\nb\n", {{"a"}, {"b"}}},
      {",\n", {{"", ""}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}},
      {"\"line1\nline2\",z\n", {{"line1\nline2", "z"}}},
      {"\"\"\n", {{""}}},
      {"a\"b,c\n", {{"a\"b", "c"}}},
      {"\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"\"unclosed,x\ny\n", {{"unclosed,x\ny\n"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_csv(c.text), c.records) << c.text;
}

TEST(ResultTable, HeaderOnlyAndMissingFileReadAsNoRows) {
  TableFixture t;
  EXPECT_TRUE(t.rows().empty());
  t.put(header_line());
  EXPECT_TRUE(t.rows().empty());
  EXPECT_TRUE(t.store.read_rows("no-such-project").empty());
}

TEST(ResultTable, WritesTwentyFiveColumnsAndRoundTripsAwkwardValues) {
  TableFixture t;
  const std::vector<std::string> values = {
      "a,b",    "say \"hi\"", "two\nlines", "cr\ronly", "crlf\r\n", "a.jpg|b.jpg",
      "陳美玲", "",           " padded ",   "\"",       ",",
  };
  // Row ids follow the index, so r5 carries values[5], the one with a bar. english_name_visible is
  // not a stored column and must not come back.
  std::vector<ResultRow> rows;
  for (size_t i = 0; i < values.size(); ++i) {
    rows.push_back({{"row_id", std::string("r").append(std::to_string(i))},
                    {"english_name", values[i]},
                    {"english_name_visible", "transient"}});
  }
  ASSERT_TRUE(t.write(rows));

  const std::string text = t.plain();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind(header_line(), 0), 0u);
  EXPECT_NE(text.find("\nr5,,a.jpg|b.jpg,"), std::string::npos) << "a bar needs no quotes";
  EXPECT_NE(text.find("\nr0,,\"a,b\","), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(t.raw(), text) << "stored scrambled";

  const auto back = t.rows();
  ASSERT_EQ(back.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Rows went in with two stored columns but come back with all of them; those never set, such
    // as sex, read as empty strings.
    EXPECT_EQ(back[i].size(), RESULT_COLUMNS.size());
    EXPECT_EQ(back[i].at("english_name"), values[i]) << i;
    EXPECT_EQ(back[i].at("sex"), "");
    EXPECT_EQ(back[i].count("english_name_visible"), 0u);
  }
}

TEST(ResultTable, BadRecordsAreSkippedAndTheRestLoads) {
  TableFixture t;
  const std::string good1 = record("id1", kCommas);
  const std::string short_record = record("id2", kCommas - 1);  // a field short
  // The text already holds one comma, so one fewer is added. The field count is right and only the
  // bytes that are not UTF-8 can cause the record to be skipped.
  const std::string bad_utf8 = record("id3,\xff\xfe", kCommas - 1);
  const std::string good2 = record("id4", kCommas);
  t.put(header_line() + good1 + short_record + bad_utf8 + good2);
  const auto rows = t.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("row_id"), "id1");
  EXPECT_EQ(rows[1].at("row_id"), "id4");

  // A header that is not UTF-8 leaves nothing to key the records by.
  t.put(
      "row_id,\xff\n"
      "a,b\n");
  EXPECT_TRUE(t.rows().empty());
  // Content that was never scrambled reads as noise: no rows, no crash.
  testing_support::spit(data_csv_path(t.dir.path(), t.id), header_line() + good1);
  EXPECT_TRUE(t.rows().empty());
}

TEST(ResultTable, ForeignHeaderLoadsByItsOwnNamesAndIsNormalisedOnWrite) {
  TableFixture t;
  std::string header;
  // One column is left out and note is added at the end, so the count stays the same and a record
  // with kCommas separators fits. Its last value falls under note.
  for (auto c : RESULT_COLUMNS) {
    if (c == "field_corrected") continue;
    header += std::string(c) + ",";
  }
  header += "note\n";
  t.put(header + record("x1", kCommas, "remember"));
  auto rows = t.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("note"), "remember");
  EXPECT_EQ(rows[0].count("field_corrected"), 0u);

  ASSERT_TRUE(t.write(rows));
  // Writing brings back the standard header: note and its value are dropped, and field_corrected
  // returns as an empty field.
  EXPECT_EQ(t.plain(), header_line() + record("x1", kCommas));
}

TEST(ResultTable, RemoveRowByIdTakesTheFirstMatchOnly) {
  TableFixture t;
  // The row without an id must be passed over, and of the two rows called dup only the first may
  // go. Its source list has a space and empty parts, which the returned names must not show.
  std::vector<ResultRow> rows = {
      {{"english_name", "NO ID"}, {"source_files", "z.jpg"}},
      {{"row_id", "dup"}, {"source_files", "a.jpg| b.jpg||"}},
      {{"row_id", "dup"}, {"source_files", "c.jpg"}},
      {{"row_id", "other"}},
  };
  ASSERT_TRUE(t.write(rows));

  auto removed = t.store.lock(t.id).remove_row("dup");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  auto left = t.rows();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].at("english_name"), "NO ID");
  EXPECT_EQ(left[1].at("source_files"), "c.jpg");
  EXPECT_EQ(left[2].at("row_id"), "other");

  // A row without source files gives success with an empty list, which callers can tell from the
  // failure returned when no row matches.
  auto no_files = t.store.lock(t.id).remove_row("other");
  ASSERT_TRUE(no_files);
  EXPECT_TRUE(no_files->empty());

  // No match: the file is not rewritten.
  const std::string before = t.raw();
  // Equal bytes alone could also come from rewriting the same content; the unchanged modification
  // time rules that out.
  const auto mtime = fs::last_write_time(data_csv_path(t.dir.path(), t.id));
  EXPECT_FALSE(t.store.lock(t.id).remove_row("missing"));
  EXPECT_EQ(t.raw(), before);
  EXPECT_EQ(fs::last_write_time(data_csv_path(t.dir.path(), t.id)), mtime);
}

TEST(ResultTable, UpdateRowSetsOnlyStoredColumns) {
  TableFixture t;
  ASSERT_TRUE(t.write({{{"row_id", "r1"}, {"sex", "F"}}}));

  auto r = t.store.lock(t.id).update_row("r1", {{"comment", "x"}, {"sex", "M"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  auto rows = t.rows();
  EXPECT_EQ(rows[0].at("sex"), "M");
  EXPECT_EQ(rows[0].count("comment"), 0u);

  const std::string before = t.raw();
  // An unknown id is not an error here: the result is ok and holds false, unlike remove_row, which
  // returns a failed result.
  auto miss = t.store.lock(t.id).update_row("nope", {{"sex", "F"}});
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);
  EXPECT_EQ(t.raw(), before);
}

TEST(ResultTable, WriteErrorIsPassedUp) {
  ScratchDir dir;
  ProjectStore store(dir.path(), kKey);
  // Locking a project that has no folder works; it is the write that fails, as its temporary file
  // cannot be opened.
  auto w = store.lock("no-such-project").write_rows({});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message.rfind("open encrypted temp file", 0), 0u);
}

TEST(SplitSourceFiles, TrimsAndDropsEmptyParts) {
  struct Case {
    std::string value;
    std::vector<std::string> names;
  };
  // Spaces are trimmed at the ends of a part only, so "a b.jpg" stays one name, and parts that are
  // empty after trimming vanish.
  const std::vector<Case> cases = {
      {"", {}},     {"a.jpg", {"a.jpg"}},   {"a.jpg| b.jpg||", {"a.jpg", "b.jpg"}},
      {" | |", {}}, {"|x.png|", {"x.png"}}, {"a b.jpg", {"a b.jpg"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_source_files(c.value), c.names) << c.value;
}

TEST(IsValidProjectId, RejectsEverythingThatLeavesTheFolder) {
  struct Case {
    std::string id;
    bool valid;
  };
  // Only the exact names "." and ".." are refused, so "..a" passes, as does a single space. The
  // check looks at the text alone and does not ask whether a project exists.
  const std::vector<Case> cases = {
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"../etc", false},
      {"..a", true},
      {" ", true},
      {"20250101_093000_1a2b3c", true},
      {"a1b2c3d4.png", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_project_id(c.id), c.valid) << c.id;
}

TEST(PersonKey, NormalisesNameDateAndSex) {
  struct Case {
    ResultRow row;
    PersonKey key;
  };
  // In names, commas, hyphens and dots become spaces, runs of spaces shrink to one, and letters go
  // to upper case (ß to SS), while the apostrophe stays. A date that cannot be read is kept,
  // trimmed and in upper case. Sex maps known spellings to F or M before any change of case: MALE
  // gives M, but mALE matches none and comes out as MALE.
  const std::vector<Case> cases = {
      {{{"english_name", "Chen, Mei-Ling"}, {"date_of_birth", "1980.01.02"}, {"sex", "女"}},
       {"CHEN MEI LING", "19800102", "F"}},
      {{{"english_name", "  CHEN  MEI LING "}, {"date_of_birth", "19800102"}, {"sex", "Female"}},
       {"CHEN MEI LING", "19800102", "F"}},
      {{{"english_name", "straße"}, {"date_of_birth", "02 JAN 80"}, {"sex", "f "}},
       {"STRASSE", "19800102", "F"}},
      {{{"english_name", "o'neil.j"}, {"date_of_birth", " n/a "}, {"sex", "fem"}},
       {"O'NEIL J", "N/A", "FEM"}},
      {{{"sex", "男"}}, {"", "", "M"}},
      {{{"sex", "MALE"}}, {"", "", "M"}},
      {{{"sex", "mALE"}}, {"", "", "MALE"}},
      {{}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    // A fixed year is passed, so the expected keys, among them 1980 for "02 JAN 80", do not depend
    // on when the test runs.
    const PersonKey k = person_key(c.row, 2026);
    EXPECT_EQ(k.name, c.key.name);
    EXPECT_EQ(k.birth_date, c.key.birth_date);
    EXPECT_EQ(k.sex, c.key.sex);
  }
}

}  // namespace
}  // namespace qjv
