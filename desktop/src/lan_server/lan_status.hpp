#pragma once
// What the settings page shows of the server: the stored settings, whether it runs, the access
// URL with its QR code, and the same for another of the machine's addresses.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "qjv/common.hpp"

namespace qjv {

struct LanStatus {
  bool enabled = false;
  bool running = false;
  std::uint16_t port = 0;
  std::string webhook_url;
  std::vector<std::string> ips;
  std::string url;
  std::string qr_svg;
  bool locked = false;
};

struct LanEndpoint {
  std::string url;
  std::string qr_svg;
};

// "http://{ip}:{port}/?t={token}".
std::string lan_access_url(const std::string& ip, std::uint16_t port, const std::string& token);

// While the application is locked the URL and QR code, which carry the token, are left empty.
LanStatus build_lan_status(AppState& state);

// The URL and QR code for `ip`, which must be one of the machine's addresses now; "locked" while
// the application is locked.
Result<LanEndpoint> lan_endpoint_for(AppState& state, const std::string& ip);

nlohmann::ordered_json to_json(const LanStatus& status);
nlohmann::ordered_json to_json(const LanEndpoint& endpoint);

}  // namespace qjv
