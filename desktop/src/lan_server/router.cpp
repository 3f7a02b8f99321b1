/*
 * Turns the head of one HTTP request into either a finished response or a piece of work for a
 * worker thread. route_lan_request checks the framing first, then serves the page, then demands
 * the token and an unlocked application. Only after that does it look at the API method and
 * action, so a caller without the token gets the same 403 for real and unknown API paths.
 * match_route and lan_token_matches both work on the raw, still encoded text.
 */
#include "lan_server/router.hpp"

#include <functional>
#include <memory>
#include <optional>

#include "lan_server/exports.hpp"
#include "lan_server/project_routes.hpp"
#include "lan_server/upload.hpp"
#include "lan_server/upload_page.hpp"

namespace qjv {

namespace {

enum class Route { Page, ProjectList, Upload, Status, ExportJson, ExportCsv, ExportXlsx, None };

struct Match {
  Route route = Route::None;
  std::string id;
};

// Matches the raw path (before percent-decoding, so an id holding an encoded "/" stays one
// segment).
Match match_route(std::string_view path) {
  if (path == "/") return {Route::Page, {}};
  constexpr std::string_view prefix = "/api/projects";
  if (path == prefix) return {Route::ProjectList, {}};
  // The character after the prefix must be a slash, so "/api/projectsX" is no match; the size test
  // keeps path[prefix.size()] in range.
  if (!path.starts_with(prefix) || path.size() <= prefix.size() || path[prefix.size()] != '/') {
    return {};
  }
  std::string_view rest = path.substr(prefix.size() + 1);
  const auto slash = rest.find('/');
  // An empty id or a missing action matches nothing. In "ab%2Fc/status" the slash is at 6, so the
  // segment is "ab%2Fc", decoded to "ab/c" below, and the action is "status"; "status/" would
  // match no entry.
  if (slash == std::string_view::npos || slash == 0) return {};
  const std::string_view segment = rest.substr(0, slash);
  const std::string_view action = rest.substr(slash + 1);
  static const std::pair<std::string_view, Route> actions[] = {{"upload", Route::Upload},
                                                               {"status", Route::Status},
                                                               {"export.json", Route::ExportJson},
                                                               {"export.csv", Route::ExportCsv},
                                                               {"export.xlsx", Route::ExportXlsx}};
  for (const auto& [name, route] : actions) {
    if (action == name) return {route, percent_decode_segment(segment)};
  }
  return {};
}

bool is_read(const HttpRequest& req) {
  return req.method == "GET" || req.method == "HEAD";
}

// Two framings for one body (two different lengths, a length beside chunked coding, a length
// that is not a number) let a request hide another behind it: refused before anything is read.
bool framing_is_ambiguous(const HttpRequest& req) {
  std::optional<std::string> length;
  for (const auto& [name, value] : req.headers) {
    if (!ascii_iequals(name, "Content-Length")) continue;
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return true;
    // Lengths are compared as text: a repeated "10" passes, "10" beside "010" is refused, and a
    // list such as "10, 10" already fails the digit test above.
    if (length && *length != value) return true;
    length = value;
  }
  return length && req.has_header("Transfer-Encoding");
}

Routed now(HttpResponse res) {
  Routed r;
  r.now = std::move(res);
  return r;
}

Routed method_not_allowed(const char* allow) {
  HttpResponse res;
  res.status = 405;
  res.set_header("Allow", allow);
  return now(std::move(res));
}

// An answer that only needs time: it is built on a worker thread.
class AnswerLater final : public RequestWork {
 public:
  explicit AnswerLater(std::function<HttpResponse()> answer) : answer_(std::move(answer)) {}
  HttpResponse finish() override { return answer_(); }

 private:
  std::function<HttpResponse()> answer_;
};

Routed later(std::function<HttpResponse()> answer) {
  Routed r;
  r.work = std::make_unique<AnswerLater>(std::move(answer));
  return r;
}

}  // namespace

Routed route_lan_request(const RouteState& state, const HttpRequest& req) {
  if (framing_is_ambiguous(req)) return now(plain_text_response(400, "Bad Request"));
  const Match m = match_route(req.path());
  if (m.route == Route::Page) {
    if (!is_read(req)) return method_not_allowed("GET,HEAD");
    HttpResponse page;
    page.set_content(std::string(lan_upload_page()), "text/html; charset=utf-8");
    return now(std::move(page));
  }
  if (!lan_token_matches(req.query(), state.token)) {
    return now(plain_text_response(403, kLanForbiddenText));
  }
  // The closures below copy this shared pointer and the id, so both are still there when a worker
  // answers after this call has returned.
  std::shared_ptr<AppState> app_state = state.app->registry.get();
  if (!app_state || !app_state->unlocked.load()) {
    return now(plain_text_response(423, kLanLockedText));
  }
  // Upload is the one POST route, so it is settled before the read-only check below would answer
  // it with 405.
  if (m.route == Route::Upload) {
    if (req.method != "POST") return method_not_allowed("POST");
    return lan_upload(*state.app, m.id, req, state.limits);
  }
  if (m.route == Route::None) {
    HttpResponse not_found;
    not_found.status = 404;
    return now(std::move(not_found));
  }
  if (!is_read(req)) return method_not_allowed("GET,HEAD");
  switch (m.route) {
    case Route::ProjectList:
      return later([app_state] { return lan_list_projects(*app_state); });
    case Route::Status:
      return now(lan_project_status(*app_state, m.id));
    case Route::ExportJson:
      return later(
          [app_state, id = m.id] { return export_project(*app_state, id, ExportFormat::Json); });
    case Route::ExportCsv:
      return later(
          [app_state, id = m.id] { return export_project(*app_state, id, ExportFormat::Csv); });
    case Route::ExportXlsx:
      return later(
          [app_state, id = m.id] { return export_project(*app_state, id, ExportFormat::Xlsx); });
    // Page, Upload and None have returned above, so this branch only completes the switch.
    default:
      return now(plain_text_response(500, "Internal Server Error"));
  }
}

// In "x=1&t=ab&t=cd" the loop drops "x=1&", takes "ab" and stops; the second t= is not looked at.
// Nothing is percent-decoded, so the token has to consist of characters a URL carries as they are.
bool lan_token_matches(std::string_view raw_query, std::string_view token) {
  std::optional<std::string_view> given;
  while (!given) {
    const auto amp = raw_query.find('&');
    const std::string_view piece = raw_query.substr(0, amp);
    if (piece.size() >= 2 && piece.starts_with("t=")) given = piece.substr(2);
    if (amp == std::string_view::npos) break;
    raw_query.remove_prefix(amp + 1);
  }
  if (!given || given->size() != token.size()) return false;
  // Differences are gathered with OR and tested after the loop, so the number of steps does not
  // depend on where the first differing byte stands.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>((*given)[i] ^ token[i]);
  }
  return diff == 0;
}

std::string percent_decode_segment(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits have to lie inside the segment: in "a%2" the % is copied as it is, while "%2F"
    // gives 2 * 16 + 15 = 47, a slash. The output is not decoded again, so "%252F" becomes "%2F".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const std::vector<std::pair<std::string, std::string>>& lan_security_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

}  // namespace qjv
