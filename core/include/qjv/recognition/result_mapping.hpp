#pragma once
// Turning an engine's result into the row merged into a project: source, MRZ (a valid one
// overrides the page), names, swapped numbers and the review flags.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qjv/columns.hpp"
#include "qjv/engine/engine.hpp"
#include "qjv/mrz/mrz_parser.hpp"

namespace qjv {

using MrzLines = std::pair<std::string, std::string>;

// `file_name` is the stored image's name. `today` (YYYYMMDD) dates the plausibility checks and
// widens two-digit years; the local date when empty.
ResultRow map_result_to_row(DocType type, ResultRow fields, const std::optional<MrzLines>& mrz,
                            std::string_view file_name, std::string_view today = {});
ResultRow map_result_to_row(DocType type,
                            const std::unordered_map<std::string, std::string>& fields,
                            const std::optional<MrzLines>& mrz, std::string_view file_name,
                            std::string_view today = {});

// Inserts or replaces; returns the previous value.
std::optional<std::string> set_field(ResultRow& row, const std::string& key, std::string value);

// Trimmed, blanks removed, cut or padded with "<" to 44 characters.
std::string normalize_mrz_line(std::string_view text);
// Trimmed, blanks removed, cut to 44 characters; never padded (a short line 2 stays short).
std::string clean_mrz_line2(std::string_view text);

// Parses a TD3 pair; a line 2 of 28 to 43 characters is parsed padded but kept as read.
std::optional<MrzResult> parse_td3_lines(std::string_view line1, std::string_view line2,
                                         int current_year = local_current_year());

}  // namespace qjv
