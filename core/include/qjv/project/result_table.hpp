#pragma once
// A project's result table, data.csv: the header of RESULT_COLUMNS, then one record per row, the
// whole text scrambled. Every change rewrites the whole file atomically, through ProjectStore.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qjv/columns.hpp"
#include "qjv/common/result.hpp"
#include "qjv/project/encrypted_file.hpp"
#include "qjv/project/scramble.hpp"

namespace qjv {

// RESULT_COLUMNS as strings, for looking rows up without building a key each time.
const std::vector<std::string>& result_column_keys();

// The table as CSV text: header and rows, the 26 columns, absent keys empty, other keys dropped.
std::string rows_to_csv(const std::vector<ResultRow>& rows);

// Rows keyed by the text's own header. A record whose field count differs from the header's, or
// that is not valid UTF-8, is left out; so is everything when the header itself is not valid.
std::vector<ResultRow> parse_rows(std::string_view csv_text);

// parse_rows with what it passed over: whether the header is a table's (valid UTF-8, naming at
// least one stored column) and how many records were left out.
struct ParsedTable {
  std::vector<ResultRow> rows;
  bool header_ok = false;
  std::size_t skipped = 0;
};
ParsedTable parse_table(std::string_view csv_text);

// The image names of a source_files value: split at "|", trimmed, empty parts dropped.
std::vector<std::string> split_source_files(std::string_view value);

}  // namespace qjv
