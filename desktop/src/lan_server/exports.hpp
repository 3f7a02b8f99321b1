#pragma once
// A project's rows downloaded over the LAN as JSON, CSV or an Excel workbook: nine display
// columns and the MRZ mark, each value formatted for reading.
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "lan_server/http.hpp"
#include "qjv/project.hpp"

namespace qjv {

enum class ExportFormat { Json, Csv, Xlsx };

// The value as exported: sex as M or F, dates as YYYY/MM/DD when they can be read; others as is.
std::string display_value(std::string_view key, std::string_view value);

// One quoted CSV cell; a leading "-", "=", "+" or "@" gets "'" so no spreadsheet runs it.
std::string csv_escape_cell(std::string_view text);

// Byte-order mark, the title, an empty line, the header, the rows; "\n" between lines only.
std::string build_lan_csv(const std::vector<ResultRow>& rows, std::string_view title);

// The JSON export: an array of the rows' display values and MRZ marks, two-blank indented.
std::string build_lan_json(const std::vector<ResultRow>& rows);

// The ASCII and percent-encoded file names (without extension) made from a project name.
std::string ascii_file_name(std::string_view name);
std::string percent_encoded_file_name(std::string_view name);

// GET /api/projects/{id}/export.{json,csv,xlsx}.
HttpResponse export_project(const AppState& state, const std::string& project_id,
                            ExportFormat format);

}  // namespace qjv
