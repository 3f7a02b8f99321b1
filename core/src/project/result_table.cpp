#include "project/result_table.hpp"

#include "project/csv.hpp"
#include "project/project_paths.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

bool all_valid_utf8(const CsvRecord& record) {
  for (const auto& f : record) {
    if (!unicode::is_valid_utf8(f)) return false;
  }
  return true;
}

}  // namespace

std::string rows_to_csv(const std::vector<ResultRow>& rows) {
  std::string out;
  out.reserve(256 + rows.size() * 200);
  auto append_record = [&out](auto&& value_of) {
    for (size_t c = 0; c < RESULT_COLUMNS.size(); ++c) {
      if (c > 0) out.push_back(',');
      append_csv_field(out, value_of(RESULT_COLUMNS[c]));
    }
    out.push_back('\n');
  };
  append_record([](std::string_view column) { return column; });
  for (const auto& row : rows) {
    append_record([&row](std::string_view column) -> std::string_view {
      auto it = row.find(std::string(column));
      return it == row.end() ? std::string_view() : std::string_view(it->second);
    });
  }
  return out;
}

std::vector<ResultRow> parse_rows(std::string_view csv_text) {
  std::vector<CsvRecord> records = parse_csv(csv_text);
  std::vector<ResultRow> rows;
  if (records.empty() || !all_valid_utf8(records.front())) return rows;
  const CsvRecord& header = records.front();
  rows.reserve(records.size() - 1);
  for (size_t r = 1; r < records.size(); ++r) {
    CsvRecord& record = records[r];
    if (record.size() != header.size() || !all_valid_utf8(record)) continue;
    ResultRow row;
    for (size_t c = 0; c < header.size(); ++c)
      row.insert_or_assign(header[c], std::move(record[c]));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ResultRow> read_rows(const fs::path& projects_dir, std::string_view project_id,
                                 const ScrambleKey& key) {
  auto text = read_encrypted(data_csv_path(projects_dir, project_id), key);
  if (!text) return {};
  return parse_rows(*text);
}

Status<IoError> write_rows(const fs::path& projects_dir, std::string_view project_id,
                           const std::vector<ResultRow>& rows, const ScrambleKey& key) {
  return write_encrypted(data_csv_path(projects_dir, project_id), rows_to_csv(rows), key);
}

namespace {

std::vector<ResultRow>::iterator find_row(std::vector<ResultRow>& rows, std::string_view row_id) {
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    auto id = it->find("row_id");
    if (id != it->end() && id->second == row_id) return it;
  }
  return rows.end();
}

}  // namespace

std::optional<std::vector<std::string>> remove_row_by_id(const fs::path& projects_dir,
                                                         std::string_view project_id,
                                                         std::string_view row_id,
                                                         const ScrambleKey& key) {
  std::vector<ResultRow> rows = read_rows(projects_dir, project_id, key);
  auto it = find_row(rows, row_id);
  if (it == rows.end()) return std::nullopt;
  auto sources = it->find("source_files");
  std::vector<std::string> files =
      sources == it->end() ? std::vector<std::string>{} : split_source_files(sources->second);
  rows.erase(it);
  if (!write_rows(projects_dir, project_id, rows, key)) return std::nullopt;
  return files;
}

Result<bool, IoError> update_row(const fs::path& projects_dir, std::string_view project_id,
                                 std::string_view row_id, const ResultRow& updates,
                                 const ScrambleKey& key) {
  std::vector<ResultRow> rows = read_rows(projects_dir, project_id, key);
  auto it = find_row(rows, row_id);
  if (it == rows.end()) return false;
  for (std::string_view column : RESULT_COLUMNS) {
    auto u = updates.find(std::string(column));
    if (u != updates.end()) (*it)[u->first] = u->second;
  }
  auto written = write_rows(projects_dir, project_id, rows, key);
  if (!written) return fail(std::move(written).error());
  return true;
}

std::vector<std::string> split_source_files(std::string_view value) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= value.size()) {
    size_t bar = value.find('|', start);
    if (bar == std::string_view::npos) bar = value.size();
    std::string part = unicode::trim(value.substr(start, bar - start));
    if (!part.empty()) names.push_back(std::move(part));
    start = bar + 1;
  }
  return names;
}

}  // namespace qjv
