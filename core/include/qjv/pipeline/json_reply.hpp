#pragma once
// The JSON inside a model's free-text reply: fenced, embedded between braces, or the whole text.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qjv/common/result.hpp"

namespace qjv {

// The parser's error text on failure.
Result<nlohmann::json> extract_json_reply(std::string_view reply);

}  // namespace qjv
