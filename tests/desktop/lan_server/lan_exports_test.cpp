/*
 * Follows result rows into the JSON, CSV and XLSX exports, first through the functions that build
 * cells, names and bytes, then through the routes of a running LAN server. The same sample rows
 * feed the CSV byte test and the route test, so changing a row affects both. The CSV puts an
 * apostrophe before risky cells, while JSON and XLSX carry the text without it. The route test
 * ends with the project list and the status replies.
 */
#include <cstdio>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "lan_fixture.hpp"
#include "lan_server/exports.hpp"
#include "qjv/project.hpp"

namespace qjv {
namespace {

using testing::LanFixture;

TEST(LanExports, DisplayValuesOfSexAndDates) {
  struct Case {
    const char* key;
    const char* value;
    const char* want;
  };
  // Sex is trimmed and put in capitals, with words reduced to a letter, and an unknown "x" still
  // comes out as "X". Dates in a known form become year/month/day with zeros filled in:
  // "1990-1-12" gives 1990/01/12. What does not fit, such as a two-digit year, passes unchanged,
  // blanks included. Other keys are left alone; the guard against formulas belongs to the CSV
  // cell.
  const Case cases[] = {
      {"sex", "female", "F"},
      {"sex", "女", "F"},
      {"sex", " m ", "M"},
      {"sex", "x", "X"},
      {"sex", "男", "M"},
      {"date_of_birth", "12 JAN 1990", "1990/01/12"},
      {"date_of_birth", "2 jan 1990", "1990/01/02"},
      {"date_of_birth", "19900112", "1990/01/12"},
      {"date_of_birth", "1990-1-12", "1990/01/12"},
      {"passport_expiry_date", "1990.01.02", "1990/01/02"},
      {"taibaozheng_valid_until", "2030/13/45", "2030/13/45"},
      {"date_of_birth", "1990年1月12日", "1990年1月12日"},
      {"date_of_birth", "", ""},
      {"date_of_birth", "  ", "  "},
      {"date_of_birth", "12 JAN 90", "12 JAN 90"},
      {"chinese_name", " =王 ", " =王 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_value(c.key, c.value), c.want) << c.key << " " << c.value;
  }
}

TEST(LanExports, FileNamesFromAChineseProjectName) {
  // One underscore stands for a whole character, not for each of its UTF-8 bytes: three characters
  // give three underscores. The percent form below works on bytes, so the same three take nine
  // escapes.
  EXPECT_EQ(ascii_file_name("入境團 2026"), "___ 2026");
  EXPECT_EQ(percent_encoded_file_name("入境團 2026"), "%E5%85%A5%E5%A2%83%E5%9C%98%202026");
  // A name that would be nothing but underscores falls back to "export".
  EXPECT_EQ(ascii_file_name("入境團"), "export");
  EXPECT_EQ(ascii_file_name(" a/b "), "a_b");
}

// The values cover what a CSV cell can trip over: a leading "=", a comma, a leading zero, inner
// quotes and an apostrophe already in place. Keys left out must come out as empty cells.
std::vector<ResultRow> sample_rows() {
  return {
      {{"row_id", "1"},
       {"chinese_name", "=王小明"},
       {"english_name", "WANG, XIAOMING"},
       {"sex", "male"},
       {"date_of_birth", "12 JAN 1990"},
       {"passport_number", "0123"},
       {"mrz_validated", "manual"},
       {"field_corrected", "operator_edited"}},
      {{"row_id", "2"},
       {"chinese_name", "林\"泰\""},
       {"taibaozheng_number", "'0456"},
       {"mrz_validated", "TRUE"}},
      // Numbers that agree without the operator's hand.
      {{"row_id", "3"}, {"passport_number", "E1"}, {"mrz_validated", "manual"}},
  };
}

TEST(LanExports, CsvBytesForFixedRows) {
  const std::string csv = build_lan_csv(sample_rows(), "T");
  // "=王小明" and "0123" gain an apostrophe so that a spreadsheet reads them as text, and "'0456"
  // does not get a second one. Inner quotes are doubled. "manual" has two labels in the last
  // column, depending on whether field_corrected says operator_edited, and "TRUE" leaves it empty.
  // The file opens with a UTF-8 byte order mark and has no final line feed.
  EXPECT_EQ(csv,
            "\xEF\xBB\xBF\"T\"\n\n"
            "\"#\",\"中文姓名\",\"英文姓名\",\"性別\",\"出生日期\",\"身分證字號\",\"護照號碼\","
            "\"有效日期\",\"臺胞證號碼\",\"有效日期\",\"MRZ\"\n"
            "1,\"'=王小明\",\"WANG, XIAOMING\",\"M\",\"1990/01/12\",\"\",\"'0123\",\"\",\"\",\"\","
            "\"已人工修正\"\n"
            "2,\"林\"\"泰\"\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"'0456\",\"\",\"\"\n"
            "3,\"\",\"\",\"\",\"\",\"\",\"'E1\",\"\",\"\",\"\",\"號碼相符\"");
  EXPECT_EQ(csv_escape_cell("@x"), "\"'@x\"");
  EXPECT_EQ(csv_escape_cell(""), "\"\"");
  EXPECT_EQ(build_lan_json({}), "[]");
}

TEST(LanExports, RoutesServeTheThreeFilesWithTheirNames) {
  LanFixture fx;
  // Comes before the requests: until the server runs there is no token, and query() would be a
  // bare "?t=".
  fx.enable();
  const std::string id = fx.create_project("入境團 2026");
  {
    // Rows written the way a run writes them.
    auto project = fx.app.state()->store->lock(id);
    // The project's lock ends with this block, before the requests go out.
    ASSERT_TRUE(project.write_rows(sample_rows()));
  }
  auto c = fx.client();
  auto json = c.Get("/api/projects/" + id + "/export.json" + fx.query());
  ASSERT_TRUE(json);
  ASSERT_EQ(json->status, 200);
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // Read raw: the library's client percent-decodes header values.
  const std::string raw = testing::raw_exchange(
      fx.port,
      "HEAD /api/projects/" + id + "/export.json" + fx.query() + " HTTP/1.1\r\nHost: x\r\n\r\n",
      500);
  // The plain name serves clients that read ASCII alone; filename* carries the real one in UTF-8.
  EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"___ 2026.json\"; "
                     "filename*=UTF-8''%E5%85%A5%E5%A2%83%E5%9C%98%202026.json\r\n"),
            std::string::npos)
      << raw;
  const auto parsed = nlohmann::json::parse(json->body);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0]["chinese_name"], "=王小明");
  EXPECT_EQ(parsed[0]["passport_number"], "0123");
  // The JSON does not tell the two kinds of "manual" apart: rows 1 and 3 both say MANUAL, where
  // the CSV has different labels.
  EXPECT_EQ(parsed[0]["mrz_validated"], "MANUAL");
  EXPECT_EQ(parsed[1]["mrz_validated"], "");
  EXPECT_EQ(parsed[2]["mrz_validated"], "MANUAL");
  EXPECT_NE(json->body.find("\n  {\n    \"chinese_name\": \"=王小明\","), std::string::npos);

  auto csv = c.Get("/api/projects/" + id + "/export.csv" + fx.query());
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_TRUE(std::regex_search(
      csv->body, std::regex("^\xEF\xBB\xBF\"專案：入境團 2026\u3000匯出時間：\\d{4}-\\d\\d-\\d\\d "
                            "\\d\\d:\\d\\d\u3000共 3 筆\"\n\n")));

  auto xlsx = c.Get("/api/projects/" + id + "/export.xlsx" + fx.query());
  ASSERT_EQ(xlsx->status, 200);
  EXPECT_EQ(xlsx->get_header_value("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  testing::TempDir dir;
  const auto file = dir.path() / "e.xlsx";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // unzip opens it.
  std::ofstream(file, std::ios::binary) << xlsx->body;
  // Read back: every cell is a text cell, the leading zero kept and no quote added.
  FILE* p = ::popen(("unzip -p " + file.string() + " xl/sharedStrings.xml").c_str(), "r");
  // popen succeeds once a shell starts. Without unzip the text stays empty and the cell checks
  // below fail.
  ASSERT_NE(p, nullptr);
  std::string strings;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    strings.append(buf, n);
  ::pclose(p);
  for (const char* s : {"<t>0123</t>", "<t>=王小明</t>", "<t>已人工修正</t>", "<t>號碼相符</t>",
                        "<t>1990/01/12</t>", "<t>臺胞證號碼</t>", "<t>1</t>"}) {
    EXPECT_NE(strings.find(s), std::string::npos) << s;
  }
  EXPECT_EQ(strings.find("'0123"), std::string::npos);

  // %2F decodes to a slash, so this id is "../": a malformed id gets 400, a well-formed but
  // unknown one 404.
  EXPECT_EQ(c.Get("/api/projects/..%2F/export.csv" + fx.query())->status, 400);
  auto missing = c.Get("/api/projects/nope/export.csv" + fx.query());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "Project not found");

  auto list = c.Get("/api/projects" + fx.query());
  EXPECT_EQ(list->body, R"([{"id":")" + id + R"(","name":"入境團 2026","recordCount":3}])");
  auto idle = c.Get("/api/projects/" + id + "/status" + fx.query());
  EXPECT_EQ(idle->body, R"({"status":"idle"})");
  // A status is planted without a run: total 5, preprocessed 4, processed 3. With no entry in the
  // map, the route said "idle" above.
  fx.app.state()->project_status.with(
      [&](auto& map) { map[id] = ProjectStatus{"processing", 5, 4, 3, 1, 1}; });
  auto running = c.Get("/api/projects/" + id + "/status" + fx.query());
  EXPECT_EQ(
      running->body,
      R"({"failed":1,"preprocessed":4,"processed":3,"skipped":1,"status":"processing","total":5})");
  // Takes the planted status away, so the fixture closes with no project marked as processing.
  fx.app.state()->project_status.with([&](auto& map) { map.erase(id); });
}

}  // namespace
}  // namespace qjv
