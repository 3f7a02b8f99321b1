/*
 * Reads CSV text record by record and writes single fields in the same dialect. The caller's `pos`
 * is the only reading state, so a text is walked by passing the same variable until the result is
 * false. A field may be put together from several runs, such as a quoted part followed by plain
 * text.
 */
#include "project/csv.hpp"

namespace qjv {

bool next_csv_record(std::string_view text, size_t& pos, CsvRecord& record) {
  const size_t n = text.size();
  // Empty lines are not records.
  while (pos < n && (text[pos] == '\n' || text[pos] == '\r'))
    ++pos;
  if (pos >= n) return false;

  // Fields are reused from the previous record so their buffers are not allocated again.
  size_t count = 0;
  // Adding a string can move the others in memory, so `field` must be set again from each call's
  // result.
  auto next_field = [&]() -> std::string& {
    if (count == record.size()) {
      record.emplace_back();
    } else {
      record[count].clear();
    }
    return record[count++];
  };

  std::string* field = &next_field();
  bool at_field_start = true;
  while (pos < n) {
    const char c = text[pos];
    if (c == '\n' || c == '\r') {
      pos += (c == '\r' && pos + 1 < n && text[pos + 1] == '\n') ? 2 : 1;
      break;
    }
    if (c == ',') {
      field = &next_field();
      at_field_start = true;
      ++pos;
      continue;
    }
    // A quote opens a quoted part only as the first character of a field: ab"c keeps its quote,
    // while "a""b"c reads as a"bc.
    if (c == '"' && at_field_start) {
      // Quoted part: runs to the closing quote; a doubled quote stands for one.
      at_field_start = false;
      ++pos;
      while (pos < n) {
        const size_t q = text.find('"', pos);
        if (q == std::string_view::npos) {
          field->append(text.substr(pos));
          pos = n;
          break;
        }
        field->append(text.substr(pos, q - pos));
        if (q + 1 < n && text[q + 1] == '"') {
          field->push_back('"');
          pos = q + 2;
        } else {
          pos = q + 1;
          break;
        }
      }
      continue;
    }
    at_field_start = false;
    size_t end = pos;
    while (end < n && text[end] != ',' && text[end] != '\n' && text[end] != '\r')
      ++end;
    field->append(text.substr(pos, end - pos));
    pos = end;
  }
  // Drops fields left over from a longer previous record.
  record.resize(count);
  return true;
}

std::vector<CsvRecord> parse_csv(std::string_view text) {
  std::vector<CsvRecord> records;
  size_t pos = 0;
  CsvRecord record;
  // The copy leaves `record` its buffers for the next round.
  while (next_csv_record(text, pos, record))
    records.push_back(record);
  return records;
}

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace qjv
