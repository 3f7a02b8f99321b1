// The desktop exports as the page calls them: files checked by reading the written bytes and,
// for Excel, the sheet XML inside the package.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/test_app.hpp"

namespace qjv::testing {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so comparing with non-empty content also proves that the file exists.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One member of the XLSX package, read with unzip (the package is a zip archive).
std::string package_part(const std::filesystem::path& xlsx, const std::string& member) {
  // The single quotes keep the shell from splitting or expanding the path, so neither path nor
  // member may contain a single quote. With -p unzip writes only the member's content to standard
  // output.
  std::string cmd = "unzip -p '" + xlsx.string() + "' '" + member + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  // A failed start gives an empty string, the same as a member that is not in the package.
  if (!p) return out;
  char buf[4096];
  size_t n;
  // Appends exactly the n bytes read, so a short read or a zero byte does not cut the text.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

TEST(ExportCommands, CsvIsWrittenByteForByte) {
  TestApp app;
  const auto path = app.temp.path() / "out.csv";
  // Starts with the UTF-8 byte order mark and has a quoted field with a comma in it. The command
  // must write the content as given, without adding a second mark or quoting again.
  const std::string content = "\xEF\xBB\xBF序號,姓名\n1,\"陳, 美玲\"\n";
  auto r = app.invoke("export_csv", {{"savePath", path.string()}, {"content", content}});
  ASSERT_TRUE(r.reply.ok()) << r.reply.error();
  // A successful export answers JSON null, so there is nothing in the reply to show where the file
  // went.
  EXPECT_TRUE(r.reply->is_null());
  EXPECT_EQ(read_file(path), content);

  // A second export truncates rather than appends.
  ASSERT_TRUE(
      app.invoke("export_csv", {{"savePath", path.string()}, {"content", "x\n"}}).reply.ok());
  EXPECT_EQ(read_file(path), "x\n");
}

TEST(ExportCommands, CsvIntoMissingFolderSaysSoWithTheSystemText) {
  TestApp app;
  const auto path = app.temp.path() / "no-such-folder" / "out.csv";
  auto r = app.invoke("export_csv", {{"savePath", path.string()}, {"content", "a\n"}});
  ASSERT_FALSE(r.reply.ok());
  EXPECT_EQ(r.reply.error(), "找不到要儲存的資料夾（No such file or directory）");
  // The command must not create the missing folder on its own.
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(ExportCommands, XlsxWithTitleMergesOverTheHeadersAndKeepsTextCells) {
  TestApp app;
  const auto path = app.temp.path() / "out.xlsx";
  // Three headers, with one data row of three cells and one of four. The merge has to follow the
  // header count, while the extra cell must still be written.
  nlohmann::json args = {
      {"savePath", path.string()},
      {"title", "旅客名單"},
      {"headers", {"序號", "姓名", "護照號碼"}},
      {"rows", {{"1", "陳美玲", "0123456"}, {"2", "林建生", "300000001", "extra"}}}};
  auto r = app.invoke("export_xlsx", args);
  ASSERT_TRUE(r.reply.ok()) << r.reply.error();

  const std::string sheet = package_part(path, "xl/worksheets/sheet1.xml");
  const std::string strings = package_part(path, "xl/sharedStrings.xml");
  const std::string styles = package_part(path, "xl/styles.xml");
  // Stops here if the part could not be read. The checks below that look for npos would otherwise
  // pass on an empty string.
  ASSERT_FALSE(sheet.empty());
  // Three headers give the columns A to C, so the title spans A1:C1; the fourth cell of the second
  // data row does not widen it.
  EXPECT_NE(sheet.find("<mergeCell ref=\"A1:C1\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("ht=\"21.75\""), std::string::npos);          // title row, 29 pixels
  EXPECT_NE(sheet.find("width=\"16.7109375\""), std::string::npos);  // 16 character units
  // Header on row 3, data from row 4; the longer data row keeps its extra cell in column D.
  EXPECT_NE(sheet.find("<c r=\"A3\""), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"C4\""), std::string::npos);
  // Data starts on row 4, so the second data row is row 5 and its fourth cell is D5.
  EXPECT_NE(sheet.find("<c r=\"D5\""), std::string::npos);
  EXPECT_EQ(sheet.find("<row r=\"2\""), std::string::npos);  // the gap row stays empty
  // Every value is a shared-string (text) cell, so the leading zero survives.
  EXPECT_EQ(sheet.find("t=\"n\""), std::string::npos);
  // "0123456" stored as a number would appear as 123456 in the sheet; the next check finds it with
  // its zero among the shared strings.
  EXPECT_EQ(sheet.find("<v>123456</v>"), std::string::npos);
  EXPECT_NE(strings.find("<t>0123456</t>"), std::string::npos);
  EXPECT_NE(strings.find("旅客名單"), std::string::npos);
  EXPECT_NE(styles.find("F4F4F2"), std::string::npos);
  EXPECT_NE(styles.find("formatCode=\"@\""), std::string::npos);  // the text number format
  EXPECT_NE(styles.find("<sz val=\"13\"/>"), std::string::npos);
}

TEST(ExportCommands, XlsxLayoutWithoutTitleAndWithASingleHeader) {
  TestApp app;
  const auto plain = app.temp.path() / "plain.xlsx";
  // A null title counts as no title, just as a missing key does, so there is neither a title row
  // nor a gap row.
  ASSERT_TRUE(app.invoke("export_xlsx", {{"savePath", plain.string()},
                                         {"title", nullptr},
                                         {"headers", {"A", "B"}},
                                         {"rows", nlohmann::json::array()}})
                  .reply.ok());
  const std::string sheet = package_part(plain, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<c r=\"A1\""), std::string::npos);   // headers in the first row
  EXPECT_EQ(sheet.find("<row r=\"2\""), std::string::npos);  // no data rows
  EXPECT_EQ(sheet.find("mergeCell"), std::string::npos);

  const auto single = app.temp.path() / "single.xlsx";
  ASSERT_TRUE(
      app.invoke(
             "export_xlsx",
             {{"savePath", single.string()}, {"title", "T"}, {"headers", {"A"}}, {"rows", {{"1"}}}})
          .reply.ok());
  const std::string sheet1 = package_part(single, "xl/worksheets/sheet1.xml");
  // With one header the title range would be the single cell A1, and no merge is written for it.
  // The row layout stays the same: title on row 1, gap on row 2, header on row 3 and data on row
  // 4.
  EXPECT_EQ(sheet1.find("mergeCell"), std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"A1\""), std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"A4\""), std::string::npos);
}

TEST(ExportCommands, XlsxFailuresAreReported) {
  TestApp app;
  // rows is text instead of a list, so this fails while decoding and the path is never the
  // problem. title is left out, which is allowed.
  auto bad_rows = app.invoke("export_xlsx", {{"savePath", (app.temp.path() / "x.xlsx").string()},
                                             {"headers", {"A"}},
                                             {"rows", "not a list"}});
  ASSERT_FALSE(bad_rows.reply.ok());
  EXPECT_NE(bad_rows.reply.error().find("invalid args `rows` for command `export_xlsx`"),
            std::string::npos);

  const auto missing = app.temp.path() / "missing" / "x.xlsx";
  auto r = app.invoke("export_xlsx",
                      {{"savePath", missing.string()}, {"headers", {"A"}}, {"rows", {{"1"}}}});
  ASSERT_FALSE(r.reply.ok());
  // Only asks for some text, because the wording of this failure is pinned in the dispatcher
  // tests.
  EXPECT_FALSE(r.reply.error().empty());
  // A failed export leaves no partial file at the target.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace qjv::testing
