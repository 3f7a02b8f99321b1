/*
 * Turns result rows into CSV text and back, and edits a row list in memory by row id. Writing
 * follows RESULT_COLUMNS, while reading follows the header the text carries, so text with
 * reordered or additional columns still loads and takes the fixed layout at the next write.
 * parse_table does the reading and also counts the records it had to skip. Removal and update both
 * go through find_row, so they act on the first row with the id and change nothing when there is
 * none.
 */
#include "project/result_table.hpp"

#include <algorithm>
#include <iterator>

#include "project/csv.hpp"
#include "project/project_files.hpp"
#include "project/project_paths.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

// The unsigned type matters: where char is signed, bytes from 0x80 up would compare as negative
// and pass as ASCII.
bool is_ascii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool all_valid_utf8(const CsvRecord& record) {
  for (const auto& f : record) {
    if (!is_ascii(f) && !unicode::is_valid_utf8(f)) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& result_column_keys() {
  static const std::vector<std::string> keys(RESULT_COLUMNS.begin(), RESULT_COLUMNS.end());
  return keys;
}

std::string rows_to_csv(const std::vector<ResultRow>& rows) {
  std::string out;
  out.reserve(256 + rows.size() * 200);
  auto append_record = [&out](auto&& value_of) {
    for (size_t c = 0; c < RESULT_COLUMNS.size(); ++c) {
      if (c > 0) out.push_back(',');
      append_csv_field(out, value_of(c));
    }
    out.push_back('\n');
  };
  append_record([](size_t c) -> std::string_view { return RESULT_COLUMNS[c]; });
  const auto& keys = result_column_keys();
  for (const auto& row : rows) {
    append_record([&](size_t c) -> std::string_view {
      auto it = row.find(keys[c]);
      // An absent key still writes its empty field, which keeps the field count equal to the
      // header's; parse_table skips records where the two differ.
      return it == row.end() ? std::string_view() : std::string_view(it->second);
    });
  }
  return out;
}

std::vector<ResultRow> parse_rows(std::string_view csv_text) {
  return parse_table(csv_text).rows;
}

ParsedTable parse_table(std::string_view csv_text) {
  ParsedTable table;
  auto& rows = table.rows;
  size_t pos = 0;
  CsvRecord header;
  if (!next_csv_record(csv_text, pos, header) || !all_valid_utf8(header)) return table;
  const auto& keys = result_column_keys();
  // One known name is enough, so a header with missing or unknown columns still passes.
  table.header_ok = std::any_of(header.begin(), header.end(), [&](const std::string& name) {
    return std::find(keys.begin(), keys.end(), name) != keys.end();
  });
  // Columns visited in key order, so every insertion lands at the end of the row's map.
  std::vector<size_t> key_order(header.size());
  for (size_t c = 0; c < key_order.size(); ++c)
    key_order[c] = c;
  // Stability decides which duplicate wins: header b,a,b gives the order 1,0,2, so column 2 is
  // visited last and overwrites column 0.
  std::stable_sort(key_order.begin(), key_order.end(),
                   [&](size_t a, size_t b) { return header[a] < header[b]; });

  rows.reserve(csv_text.size() / 256);
  CsvRecord record;
  while (next_csv_record(csv_text, pos, record)) {
    if (record.size() != header.size() || !all_valid_utf8(record)) {
      ++table.skipped;
      continue;
    }
    ResultRow row;
    for (size_t c : key_order) {
      // A repeated header name keeps its last column, as a later assignment would.
      auto last = row.empty() ? row.end() : std::prev(row.end());
      // Equal names are neighbours in key_order, so comparing with the last inserted key finds
      // every repeat.
      if (last != row.end() && last->first == header[c]) {
        last->second = record[c];
      } else {
        row.emplace_hint(row.end(), header[c], record[c]);
      }
    }
    rows.push_back(std::move(row));
  }
  return table;
}

namespace {

std::vector<ResultRow>::iterator find_row(std::vector<ResultRow>& rows, std::string_view row_id) {
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    auto id = it->find(col::ROW_ID);
    if (id != it->end() && id->second == row_id) return it;
  }
  return rows.end();
}

}  // namespace

std::optional<std::vector<std::string>> remove_row_by_id(std::vector<ResultRow>& rows,
                                                         std::string_view row_id) {
  auto it = find_row(rows, row_id);
  if (it == rows.end()) return std::nullopt;
  // The names are copied out before the erase, which invalidates the iterator. An empty list means
  // a row was removed that named no files; nullopt means no row was found.
  auto sources = it->find(col::SOURCE_FILES);
  std::vector<std::string> files =
      sources == it->end() ? std::vector<std::string>{} : split_source_files(sources->second);
  rows.erase(it);
  return files;
}

bool update_row(std::vector<ResultRow>& rows, std::string_view row_id, const ResultRow& updates) {
  auto it = find_row(rows, row_id);
  if (it == rows.end()) return false;
  for (const std::string& column : result_column_keys()) {
    auto u = updates.find(column);
    if (u != updates.end()) (*it)[u->first] = u->second;
  }
  return true;
}

std::vector<std::string> split_source_files(std::string_view value) {
  std::vector<std::string> names;
  size_t start = 0;
  // The bound includes value.size() so that text after the last bar is handled even when empty:
  // "a| b||" gives the parts "a", "b" and two empty ones, which are dropped.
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
