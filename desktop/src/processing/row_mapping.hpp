#pragma once
// Turns an engine's answer into the row a run merges.
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/engine.hpp"
#include "project/result_row.hpp"

namespace qjv {

ResultRow map_engine_result(DocType doc_type,
                            const std::unordered_map<std::string, std::string>& fields,
                            const std::optional<std::pair<std::string, std::string>>& mrz_lines,
                            const std::string& file_name);

}  // namespace qjv
