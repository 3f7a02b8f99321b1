/*
 * Turns a project's stored rows into a download. The entry point checks the project id, reads the
 * rows, hands them to the JSON, CSV or workbook builder and names the attachment after the
 * project. The three builders walk one column table and pass each value through the same display
 * formatting, so the formats agree on column order and on how sexes and dates read; the MRZ mark
 * comes last. JSON and CSV are built in memory, while the workbook goes through a temporary file.
 */
#include "lan_server/exports.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qjv/recognition.hpp"
#include "qjv/text.hpp"

namespace qjv {

namespace {

struct ExportColumn {
  std::string_view key;
  std::string_view label;
};

// The order here is the column order of all three formats. The key both looks up the row's value
// and names the JSON field; the label heads the CSV and workbook columns. Two columns share one
// label, so each must stay right after the document number it belongs to.
constexpr std::array<ExportColumn, 9> kExportColumns = {{
    {"chinese_name", "中文姓名"},
    {"english_name", "英文姓名"},
    {"sex", "性別"},
    {"date_of_birth", "出生日期"},
    {"id_number", "身分證字號"},
    {"passport_number", "護照號碼"},
    {"passport_expiry_date", "有效日期"},
    {"taibaozheng_number", "臺胞證號碼"},
    {"taibaozheng_valid_until", "有效日期"},
}};

// A column missing from the row reads as "", so callers cannot tell it from a stored empty value.
std::string value_of(const ResultRow& row, std::string_view key) {
  auto it = row.find(std::string(key));
  return it == row.end() ? std::string() : it->second;
}

// The flag changes only the "manual" case: JSON gets one fixed word, the sheets get one of two
// Chinese texts.
std::string mrz_mark(const ResultRow& row, bool for_json) {
  const std::string v = value_of(row, "mrz_validated");
  if (v == "true") return "PASS";
  if (v == "false") return "FAIL";
  // "manual" says the numbers agree with an MRZ whose check digits failed; recognition sets it as
  // often as an operator's correction does, so only a row the operator corrected is called
  // corrected by hand, as the desktop's exports do.
  if (v == "manual" && for_json) return "MANUAL";
  if (v == "manual") {
    return value_of(row, col::FIELD_CORRECTED) == kOperatorEdited ? "已人工修正" : "號碼相符";
  }
  // An absent or unknown state leaves the cell empty.
  return "";
}

// Matches by substring, so a new column whose key contains one of these words is formatted as a
// date. "mrz_validated" would match too, but it goes through mrz_mark instead.
bool is_date_key(std::string_view key) {
  for (std::string_view w : {"date", "expiry", "issue", "valid"}) {
    if (key.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// Empty text is not a number, which is what rejects the empty middle part of "2030//5" in
// export_date.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal number with an optional sign ("+" only when `minus` is false).
std::optional<long> read_number(std::string_view s, bool minus) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || (minus && s.front() == '-'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // At most nine digits: 999999999 fits even a 32-bit long, so std::stol cannot throw for
  // overflow.
  if (!all_digits(s) || s.size() > 9) return std::nullopt;
  const long v = std::stol(std::string(s));
  return negative ? -v : v;
}

// The parts are views into the argument, which must outlive them. Runs of blanks, leading and
// trailing ones included, yield no empty parts.
std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
      ++i;
    const std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
      ++i;
    if (i > start) parts.push_back(s.substr(start, i - start));
  }
  return parts;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "年" is three bytes but counts
// as one.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

// Tries three shapes in turn: day, English month and year; eight digits; year, month and day split
// by "-", "." or "/". So "5 jan 2031", "20310105" and "2031.1.5" all give 2031/01/05. Anything
// else returns nothing, and display_value then keeps the stored text.
std::optional<std::string> export_date(std::string_view t) {
  auto out = [](long y, long m, long d) { return fmt::format("{:04}/{:02}/{:02}", y, m, d); };
  static constexpr std::array<std::string_view, 12> months = {
      "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (auto parts = split_blanks(t);
      parts.size() == 3 && char_count(parts[0]) <= 2 && char_count(parts[2]) == 4) {
    const auto day = read_number(parts[0], false);
    const std::string month = unicode::ascii_upper(parts[1]);
    const auto year = read_number(parts[2], true);
    // An unreadable day or year skips the loop, and an unknown month runs through it; both fall
    // through to the other shapes.
    for (std::size_t i = 0; day && year && i < months.size(); ++i) {
      if (month == months[i]) return out(*year, static_cast<long>(i + 1), *day);
    }
  }
  if (t.size() == 8 && all_digits(t)) {
    return out(std::stol(std::string(t.substr(0, 4))), std::stol(std::string(t.substr(4, 2))),
               std::stol(std::string(t.substr(6, 2))));
  }
  // A copy is needed because the separators are overwritten, and it must outlive the views in
  // `parts`.
  std::string slashed(t);
  for (char& c : slashed) {
    if (c == '-' || c == '.') c = '/';
  }
  std::vector<std::string_view> parts;
  std::string_view rest = slashed;
  for (;;) {
    const auto at = rest.find('/');
    // On the last part find() gives npos, and substr() then takes the whole rest. Empty parts are
    // kept, so a doubled separator changes the count or fails the digit test.
    parts.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  // The year must come first with four digits. A time after the date makes the last part longer
  // than two characters, so "2031-01-05 10:00" is not converted.
  if (parts.size() == 3 && parts[0].size() == 4 && all_digits(parts[0]) && parts[1].size() <= 2 &&
      all_digits(parts[1]) && parts[2].size() <= 2 && all_digits(parts[2])) {
    return out(std::stol(std::string(parts[0])), std::stol(std::string(parts[1])),
               std::stol(std::string(parts[2])));
  }
  return std::nullopt;
}

std::string local_time_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // localtime_r fills this local struct, whereas localtime would return a buffer shared between
  // threads.
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

std::string export_title(std::string_view name, std::size_t rows) {
  return fmt::format("專案：{}\u3000匯出時間：{}\u3000共 {} 筆", name, local_time_now(), rows);
}

// The workbook writer saves to a file: a private temporary file, read back and removed.
Result<std::string> build_lan_xlsx(const std::vector<ResultRow>& rows, const std::string& title) {
  std::vector<std::string> headers = {"#"};
  for (const auto& c : kExportColumns)
    headers.emplace_back(c.label);
  headers.emplace_back("MRZ");
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Each line needs its cells in the header's order: row number from 1, the table's columns, the
    // MRZ mark.
    std::vector<std::string> line = {std::to_string(k + 1)};
    for (const auto& c : kExportColumns) {
      line.push_back(display_value(c.key, value_of(rows[k], c.key)));
    }
    line.push_back(mrz_mark(rows[k], false));
    cells.push_back(std::move(line));
  }
  std::string path = (std::filesystem::temp_directory_path() / "qjv-lan-export-XXXXXX").string();
  // mkstemp creates the file and writes the chosen name over the X's in `path`, so the string must
  // be writable. The descriptor is not needed, as the writer is given the path.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  ::close(fd);
  auto written = write_xlsx_export(path, title, headers, cells);
  std::string bytes;
  if (written) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
  }
  // Removal comes after the read and before the error return, so a failed write leaves no file
  // behind either. The error code keeps a failed removal from throwing and losing the finished
  // export.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!written) return fail(std::move(written).error());
  return bytes;
}

}  // namespace

std::string display_value(std::string_view key, std::string_view value) {
  if (key == "sex") {
    // An unrecognised sex is still trimmed and upper-cased, so " x " becomes "X".
    const std::string v = unicode::to_upper(unicode::trim(value));
    if (v == "MALE" || v == "男") return "M";
    if (v == "FEMALE" || v == "女") return "F";
    return v;
  }
  if (is_date_key(key)) {
    const std::string t = unicode::trim(value);
    // A value of blanks only is returned as stored, as is a date no shape fits, with its
    // surrounding blanks.
    if (t.empty()) return std::string(value);
    if (auto d = export_date(t)) return *d;
  }
  return std::string(value);
}

// Inner quotes are doubled, so a"b becomes "a""b"; commas and line breaks need nothing more inside
// the quotes. Empty text gives a pair of quotes.
std::string csv_escape_cell(std::string_view text) {
  std::string out = "\"";
  if (!text.empty() && std::string_view("-=+@").find(text.front()) != std::string_view::npos) {
    out += '\'';
  }
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string build_lan_csv(const std::vector<ResultRow>& rows, std::string_view title) {
  // The UTF-8 byte-order mark lets Excel recognise the encoding; without it the Chinese text may
  // be misread.
  std::string csv = "\xEF\xBB\xBF";
  csv.append(csv_escape_cell(title)).append("\n\n").append(csv_escape_cell("#"));
  for (const auto& c : kExportColumns)
    csv.append(",").append(csv_escape_cell(c.label));
  csv.append(",").append(csv_escape_cell("MRZ"));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // The line break goes before each row, so the text does not end with one.
    csv.append("\n").append(std::to_string(k + 1));
    for (const auto& c : kExportColumns) {
      std::string v = display_value(c.key, value_of(rows[k], c.key));
      // Numbers with leading zeros stay text in a spreadsheet.
      if ((c.key == "passport_number" || c.key == "taibaozheng_number") && !v.empty() &&
          v.front() != '\'') {
        // "012345678" becomes "'012345678". A value that already starts with "'" is left alone,
        // and csv_escape_cell adds no second one because the first character is no longer a
        // formula sign.
        v.insert(v.begin(), '\'');
      }
      csv.append(",").append(csv_escape_cell(v));
    }
    csv.append(",").append(csv_escape_cell(mrz_mark(rows[k], false)));
  }
  return csv;
}

std::string build_lan_json(const std::vector<ResultRow>& rows) {
  // ordered_json keeps the fields in insertion order; the plain json type would sort them by key.
  auto list = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json item;
    for (const auto& c : kExportColumns) {
      item[std::string(c.key)] = display_value(c.key, value_of(row, c.key));
    }
    item["mrz_validated"] = mrz_mark(row, true);
    list.push_back(std::move(item));
  }
  return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Makes the plain name for the quoted filename parameter: quotes, backslashes, slashes and control
// characters turn into "_", so none can end the quoted string. "專案 A/1" becomes "__ A_1".
std::string ascii_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      if ((c & 0xc0) == 0xc0 || (c & 0xc0) == 0x80) {
        // One "_" per character: only a lead byte (or a stray byte) counts.
        if ((c & 0xc0) == 0xc0) out += '_';
      }
      continue;
    }
    out += std::isalnum(c) || c == ' ' || c == '-' || c == '.' || c == '_' ? static_cast<char>(c)
                                                                           : '_';
  }
  // Only outer blanks are trimmed. The npos case must be tested first, since substr() would throw
  // on it.
  const auto first = out.find_first_not_of(' ');
  out = first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(' ') - first + 1);
  const bool has_alnum = std::any_of(
      out.begin(), out.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  // A name without any ASCII letter or digit says nothing once converted: "專案" gives "__" and so
  // becomes "export".
  return has_alnum ? out : "export";
}

// Works byte by byte on the UTF-8 text, as the filename* parameter expects: "專 1" becomes
// "%E5%B0%88%201".
std::string percent_encoded_file_name(std::string_view name) {
  std::string out;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

HttpResponse export_project(const AppState& state, const std::string& project_id,
                            ExportFormat format) {
  // The id is checked before it is used to build a directory path.
  if (!is_valid_project_id(project_id)) return plain_text_response(400, "Invalid project ID");
  std::error_code ec;
  // With the error code a failed lookup counts as no directory and ends in the 404 instead of an
  // exception.
  if (!std::filesystem::is_directory(state.store->project_dir(project_id), ec)) {
    return plain_text_response(404, "Project not found");
  }
  const auto rows = state.store->read_rows(project_id);
  // The id stands in when the project is not listed or its name is blank.
  std::string name = project_id;
  for (const auto& p : state.store->list_projects()) {
    if (p.id == project_id) {
      if (!unicode::trim(p.name).empty()) name = p.name;
      break;
    }
  }
  const std::string title_name = unicode::trim(name).empty() ? "未命名專案" : name;

  std::string body;
  std::string content_type;
  std::string extension;
  switch (format) {
    case ExportFormat::Json:
      body = build_lan_json(rows);
      content_type = "application/json; charset=utf-8";
      extension = "json";
      break;
    case ExportFormat::Csv:
      body = build_lan_csv(rows, export_title(title_name, rows.size()));
      content_type = "text/csv; charset=utf-8";
      extension = "csv";
      break;
    case ExportFormat::Xlsx: {
      auto xlsx = build_lan_xlsx(rows, export_title(title_name, rows.size()));
      // The response is built only after the switch, so a failed workbook sends no attachment
      // headers.
      if (!xlsx) return plain_text_response(500, xlsx.error());
      body = std::move(*xlsx);
      content_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
      extension = "xlsx";
      break;
    }
  }
  HttpResponse res;
  // Both names are sent: clients that understand filename* take the full Unicode name, others fall
  // back to the ASCII one.
  res.set_header(
      "Content-Disposition",
      fmt::format("attachment; filename=\"{}.{}\"; filename*=UTF-8''{}.{}", ascii_file_name(name),
                  extension, percent_encoded_file_name(name), extension));
  res.set_content(std::move(body), content_type);
  return res;
}

}  // namespace qjv
