/*
 * Digs a JSON value out of a reply that may wrap it in a code fence or in prose: the fenced block
 * is tried first, then the outermost braces, then the whole text.
 */
#include "pipeline/json_reply.hpp"

#include "text/unicode.hpp"

namespace qjv {
namespace {

Result<nlohmann::json> parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace

Result<nlohmann::json> extract_json_reply(std::string_view reply) {
  const std::string text = unicode::trim(reply);
  constexpr std::string_view kFence = "```";
  if (const auto open = text.find(kFence); open != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(open + kFence.size());
    if (rest.starts_with("json")) rest.remove_prefix(4);
    if (const auto close = rest.find(kFence); close != std::string_view::npos) {
      if (auto v = parse(unicode::trim(rest.substr(0, close)))) return v;
    }
  }
  const auto first = text.find('{');
  const auto last = text.rfind('}');
  if (first != std::string::npos && last != std::string::npos && last > first) {
    if (auto v = parse(std::string_view(text).substr(first, last - first + 1))) return v;
  }
  // Reached only when no earlier attempt parsed, so the error a caller gets describes the whole
  // trimmed text.
  return parse(text);
}

}  // namespace qjv
