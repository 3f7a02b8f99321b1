/*
 * Gathers what the settings page shows from three sources: the settings file, the application
 * state and the machine's current addresses. Each call reads them afresh, so nothing is cached
 * between calls. Both builders test the lock before they put the token into a URL, and draw the QR
 * code from that same URL string so the two agree. The JSON overloads then rename the fields to
 * the page's camelCase keys in a fixed order.
 */
#include "lan_server/lan_status.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "auth/pin.hpp"
#include "lan_server/addresses.hpp"
#include "lan_server/lan_config.hpp"
#include "lan_server/qr_svg.hpp"

namespace qjv {

namespace {

// Locked as the page shows it: a PIN is set and not yet entered.
bool is_locked(AppState& state) {
  // With no PIN set the answer is unlocked, whatever the flag holds.
  return is_pin_set(state.vlm_config_path) && !state.unlocked.load();
}

// Nullopt means no server is running; build_lan_status takes its running flag from just that. The
// token is copied out, so callers hold no reference into the slot.
std::optional<std::string> running_token(AppState& state) {
  return state.lan_server.with([](const std::optional<LanServerState>& slot) {
    return slot ? std::optional<std::string>(slot->token) : std::nullopt;
  });
}

}  // namespace

std::string lan_access_url(const std::string& ip, std::uint16_t port, const std::string& token) {
  return fmt::format("http://{}:{}/?t={}", ip, port, token);
}

LanStatus build_lan_status(AppState& state) {
  // The loader wants the folder and adds the file name itself, hence the parent of the full path.
  const LanConfig config = load_lan_config(state.data_file(kLanConfigFile).parent_path());
  const auto token = running_token(state);
  LanStatus status;
  status.locked = is_locked(state);
  status.enabled = config.enabled;
  status.running = token.has_value();
  status.port = config.port;
  // No webhook is shown as an empty string, so the page gets a string in either case.
  status.webhook_url = config.webhook_url.value_or("");
  status.ips = lan_ipv4_addresses();
  // The access URL holds the token, which opens every project: not shown while locked.
  if (token && !status.ips.empty() && !status.locked) {
    // The first listed address is the default; lan_endpoint_for serves a choice of another.
    status.url = lan_access_url(status.ips.front(), config.port, *token);
    status.qr_svg = lan_qr_svg(status.url);
  }
  return status;
}

Result<LanEndpoint> lan_endpoint_for(AppState& state, const std::string& ip) {
  const auto ips = lan_ipv4_addresses();
  // Checked against a fresh list, so an address the machine has since lost is refused. This comes
  // before the lock test: an unknown address gets this error even while locked.
  if (std::find(ips.begin(), ips.end(), ip) == ips.end()) return fail("未知的區網位址");
  // A fixed word rather than a message for the user, so that a caller can tell this case apart.
  if (is_locked(state)) return fail("locked");
  const LanConfig config = load_lan_config(state.data_file(kLanConfigFile).parent_path());
  const auto token = running_token(state);
  if (!token) return fail("區網伺服器未在執行");
  LanEndpoint endpoint;
  endpoint.url = lan_access_url(ip, config.port, *token);
  endpoint.qr_svg = lan_qr_svg(endpoint.url);
  return endpoint;
}

nlohmann::ordered_json to_json(const LanStatus& s) {
  nlohmann::ordered_json j;
  j["enabled"] = s.enabled;
  j["running"] = s.running;
  j["port"] = s.port;
  j["webhookUrl"] = s.webhook_url;
  j["ips"] = s.ips;
  j["url"] = s.url;
  j["qrSvg"] = s.qr_svg;
  j["locked"] = s.locked;
  return j;
}

nlohmann::ordered_json to_json(const LanEndpoint& e) {
  nlohmann::ordered_json j;
  j["url"] = e.url;
  j["qrSvg"] = e.qr_svg;
  return j;
}

}  // namespace qjv
