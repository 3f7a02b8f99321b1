#pragma once
// Fields of a Taiwan compatriot permit from its printed text: the card has no MRZ, so each field
// is the first (or last) line that fits a pattern, with labels kept out of the name.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/rules/line_shapes.hpp"

namespace qjv::rules {

// The first province of the table (in table order, not text order) that the line contains.
std::optional<std::string_view> find_province(std::string_view line);

// Eight-digit YYYYMMDD tokens starting with 19 or 20, digits possibly separated by "-", ".", "/"
// or white space; the calendar is not checked.
std::vector<std::string> date_tokens(std::string_view line);

// english_name, chinese_name, sex, taibaozheng_valid_from, taibaozheng_valid_until,
// date_of_birth, taibaozheng_number, taibaozheng_issue_count, taibaozheng_issuing_place; only the
// keys found.
std::unordered_map<std::string, std::string> apply_permit_rules(const Lines& lines);

}  // namespace qjv::rules
