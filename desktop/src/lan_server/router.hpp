#pragma once
// The LAN server's HTTP surface: the upload page without a token, every other path behind the
// token and lock check, wrong methods answered 405, requests with ambiguous framing refused.
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace qjv {

// `app` is the application's own handle, which outlives every server: runs started from an upload
// keep referring to it.
struct RouteState {
  const AppHandle* app;
  std::string token;
};

inline constexpr std::string_view kLanForbiddenText =
    "未授權的區網存取：請重新掃描電腦端顯示的 QR code 或網址";
inline constexpr std::string_view kLanLockedText =
    "桌面 App 已鎖定，請先在電腦端解鎖後再使用區網上傳";

// True when the first "t=" piece of the raw query equals the token; every byte is compared.
bool lan_token_matches(std::string_view raw_query, std::string_view token);

// Percent-decodes one path segment; a malformed escape stays as written.
std::string percent_decode_segment(std::string_view segment);

// A plain-text reply: the status, Content-Type text/plain; charset=utf-8, the text as the body.
void plain_text_response(httplib::Response& res, int status, std::string_view text);

// Lays the routes over the server.
void install_lan_routes(httplib::Server& server, RouteState state);

}  // namespace qjv
