#pragma once
// The CSV dialect of the project files: "," separated, a field quoted only when it holds a comma,
// a quote or a line break, quotes doubled inside; records end with "\n" (reading also accepts
// "\r\n" and a lone "\r").
#include <string>
#include <string_view>
#include <vector>

namespace qjv {

using CsvRecord = std::vector<std::string>;

// Every record in file order, fields as raw bytes. Empty lines are not records. Reading is
// lenient like common CSV readers: text after a closing quote stays in the field, and an
// unclosed quote runs to the end of the text.
std::vector<CsvRecord> parse_csv(std::string_view text);

// Reads the record that starts at or after `pos` into `record` (reusing its strings) and moves
// `pos` past it; false at the end of the text.
bool next_csv_record(std::string_view text, size_t& pos, CsvRecord& record);

// Appends one field, quoted when needed.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace qjv
