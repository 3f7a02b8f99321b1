#include "project/csv.hpp"

namespace qjv {

std::vector<CsvRecord> parse_csv(std::string_view text) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  bool record_started = false;
  bool at_field_start = true;
  size_t i = 0;
  const size_t n = text.size();

  auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
    at_field_start = true;
  };
  auto end_record = [&] {
    if (record_started) {
      end_field();
      records.push_back(std::move(record));
      record.clear();
    }
    record_started = false;
    at_field_start = true;
  };

  while (i < n) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      end_record();
      i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    record_started = true;
    if (c == ',') {
      end_field();
      ++i;
      continue;
    }
    if (c == '"' && at_field_start) {
      at_field_start = false;
      // Quoted part: runs to the closing quote; a doubled quote stands for one.
      ++i;
      while (i < n) {
        const size_t q = text.find('"', i);
        if (q == std::string_view::npos) {
          field.append(text.substr(i));
          i = n;
          break;
        }
        field.append(text.substr(i, q - i));
        if (q + 1 < n && text[q + 1] == '"') {
          field.push_back('"');
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
      continue;
    }
    at_field_start = false;
    const size_t stop = text.find_first_of(",\r\n", i);
    const size_t end = stop == std::string_view::npos ? n : stop;
    field.append(text.substr(i, end - i));
    i = end;
  }
  end_record();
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
