/*
 * Turns the LAN settings between JSON text and a LanConfig, and keeps them in the data folder.
 * Loading reads the file's bytes and hands them to the parser, which accepts or rejects the text
 * as a whole; a rejected text gives the defaults, not a mix of read and default values. Saving
 * formats the settings first and then passes the finished text on to be written. The webhook check
 * stands apart: neither parsing nor saving applies it, so a caller that wants a normalized URL
 * must run it before saving.
 */
#include "lan_server/lan_config.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "prefs/prefs.hpp"

namespace qjv {

std::optional<LanConfig> parse_lan_config(std::string_view text) {
  // nlohmann keeps the last of two equal keys; a repeated key makes the file malformed instead.
  bool repeated = false;
  // Holds keys of the outermost object alone, since the callback sees those at depth 1; a key
  // repeated inside a nested value is not counted.
  std::set<std::string> top_keys;
  auto on_event = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
        !top_keys.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    // True keeps the value just parsed; returning false here would drop it from the result.
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value, tested below.
  auto j = nlohmann::json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
  if (repeated || j.is_discarded() || !j.is_object()) return std::nullopt;
  LanConfig config;
  if (auto it = j.find("enabled"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    config.enabled = it->get<bool>();
  }
  if (auto it = j.find("port"); it != j.end()) {
    // The unsigned test turns away negative numbers, fractions and strings. The range is checked
    // on 64 bits before narrowing, as 65536 would otherwise become 0. Port 0 passes.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 65535) return std::nullopt;
    config.port = static_cast<std::uint16_t>(it->get<std::uint64_t>());
  }
  if (auto it = j.find("webhook_url"); it != j.end()) {
    // Null and a missing key both mean no webhook, so the null that format_lan_config writes reads
    // back as none.
    if (it->is_string()) {
      config.webhook_url = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  return config;
}

LanConfig load_lan_config(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kLanConfigFile, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  // An empty file leaves `text` empty, which does not parse and so ends as the defaults too.
  text << in.rdbuf();
  if (in.bad()) return {};
  return parse_lan_config(text.str()).value_or(LanConfig{});
}

std::string format_lan_config(const LanConfig& config) {
  nlohmann::ordered_json j;
  j["enabled"] = config.enabled;
  j["port"] = config.port;
  j["webhook_url"] = config.webhook_url ? nlohmann::ordered_json(*config.webhook_url)
                                        : nlohmann::ordered_json(nullptr);
  // The replace handler puts a substitute character where a string holds invalid UTF-8; the
  // default handler would throw from dump.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status<> save_lan_config(const std::filesystem::path& data_dir, const LanConfig& config) {
  const std::string text = format_lan_config(config);
  // Replaced whole: a save cut short never leaves a file that reads as the defaults.
  return write_private_file(data_dir / kLanConfigFile, text);
}

Result<std::optional<std::string>> normalize_webhook_url(const std::optional<std::string>& url) {
  if (!url) return std::optional<std::string>{};
  constexpr std::string_view blanks = " \t\n\r\f\v";
  std::string_view v = *url;
  const auto first = v.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::optional<std::string>{};
  v = v.substr(first, v.find_last_not_of(blanks) - first + 1);
  if (!v.starts_with("http://") && !v.starts_with("https://")) {
    return fail(std::string("Webhook URL 必須以 http:// 或 https:// 開頭"));
  }
  return std::optional<std::string>(std::string(v));
}

}  // namespace qjv
