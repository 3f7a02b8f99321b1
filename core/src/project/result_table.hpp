#pragma once
// A project's result table, data.csv: the header of RESULT_COLUMNS, then one record per row, the
// whole text scrambled. Every change rewrites the whole file atomically. None of these routines
// locks: writers of one project's table hold that project's write lock around read-modify-write.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "project/encrypted_file.hpp"
#include "project/result_row.hpp"
#include "project/scramble.hpp"

namespace qjv {

// RESULT_COLUMNS as strings, for looking rows up without building a key each time.
const std::vector<std::string>& result_column_keys();

// The table as CSV text: header and rows, 25 columns, absent keys empty, other keys dropped.
std::string rows_to_csv(const std::vector<ResultRow>& rows);

// Rows keyed by the text's own header. A record whose field count differs from the header's, or
// that is not valid UTF-8, is left out; so is everything when the header itself is not valid.
std::vector<ResultRow> parse_rows(std::string_view csv_text);

// The project's rows in file order; an unreadable or missing file gives none.
std::vector<ResultRow> read_rows(const std::filesystem::path& projects_dir,
                                 std::string_view project_id, const ScrambleKey& key);

Status<IoError> write_rows(const std::filesystem::path& projects_dir, std::string_view project_id,
                           const std::vector<ResultRow>& rows, const ScrambleKey& key);

// Removes the first row with this row_id and returns its image file names; nullopt when no row
// has the id or the rewrite failed (the file then keeps its previous content).
std::optional<std::vector<std::string>> remove_row_by_id(const std::filesystem::path& projects_dir,
                                                         std::string_view project_id,
                                                         std::string_view row_id,
                                                         const ScrambleKey& key);

// Sets the stored columns among `updates` (other keys ignored) in the first row with this
// row_id. False when no row has it (nothing is written).
Result<bool, IoError> update_row(const std::filesystem::path& projects_dir,
                                 std::string_view project_id, std::string_view row_id,
                                 const ResultRow& updates, const ScrambleKey& key);

// The image names of a source_files value: split at "|", trimmed, empty parts dropped.
std::vector<std::string> split_source_files(std::string_view value);

}  // namespace qjv
