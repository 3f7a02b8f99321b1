#pragma once
// The LAN server's settings: lan_server.json in the data folder, and the two commands' checks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qjv/common.hpp"

namespace qjv {

inline constexpr std::uint16_t kDefaultLanPort = 9898;
inline constexpr std::string_view kLanConfigFile = "lan_server.json";

struct LanConfig {
  bool enabled = false;
  std::uint16_t port = kDefaultLanPort;
  std::optional<std::string> webhook_url;

  bool operator==(const LanConfig&) const = default;
};

// The settings in `text`; nullopt when it is not one JSON object with well-typed values and no
// key given twice. Missing keys take their defaults; unknown keys are ignored.
std::optional<LanConfig> parse_lan_config(std::string_view text);

// lan_server.json in `data_dir`; never fails (the defaults on any problem).
LanConfig load_lan_config(const std::filesystem::path& data_dir);

// Two-blank indented JSON, keys in the order enabled, port, webhook_url, no final line feed.
std::string format_lan_config(const LanConfig& config);

// Writes lan_server.json over the old one; the error is the system's text.
Status<> save_lan_config(const std::filesystem::path& data_dir, const LanConfig& config);

// The webhook URL as given to lan_set_config: trimmed, blank as none; an error text when what is
// left does not begin with http:// or https://.
Result<std::optional<std::string>> normalize_webhook_url(const std::optional<std::string>& url);

}  // namespace qjv
