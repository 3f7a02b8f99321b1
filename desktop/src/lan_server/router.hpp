#pragma once
// The LAN server's HTTP surface: the upload page without a token, every other path behind the
// token and lock check, wrong methods answered 405, requests with ambiguous framing refused.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "app/lan_limits.hpp"
#include "lan_server/http.hpp"

namespace qjv {

// `app` is the application's own handle, which outlives every server: runs started from an upload
// keep referring to it.
struct RouteState {
  const AppHandle* app;
  std::string token;
  LanLimits limits;
};

inline constexpr std::string_view kLanForbiddenText =
    "未授權的區網存取：請重新掃描電腦端顯示的 QR code 或網址";
inline constexpr std::string_view kLanLockedText =
    "桌面 App 已鎖定，請先在電腦端解鎖後再使用區網上傳";

// True when the first "t=" piece of the raw query equals the token; every byte is compared.
bool lan_token_matches(std::string_view raw_query, std::string_view token);

// Percent-decodes one path segment; a malformed escape stays as written.
std::string percent_decode_segment(std::string_view segment);

// Decides on a request once its head is in: refusals and the page at once, the API's answers as
// work off the network threads.
Routed route_lan_request(const RouteState& state, const HttpRequest& req);

// Fields every answer carries: no type sniffing, no framing, no referrer (the address holds the
// token), and nothing kept in a cache (the pages and the exports are reached with the token).
const std::vector<std::pair<std::string, std::string>>& lan_security_headers();

}  // namespace qjv
