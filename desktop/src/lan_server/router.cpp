#include "lan_server/router.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <httplib.h>

#include "lan_server/exports.hpp"
#include "lan_server/header_deadline.hpp"
#include "lan_server/project_routes.hpp"
#include "lan_server/upload.hpp"
#include "lan_server/upload_page.hpp"

namespace qjv {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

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
  if (!path.starts_with(prefix) || path.size() <= prefix.size() || path[prefix.size()] != '/') {
    return {};
  }
  std::string_view rest = path.substr(prefix.size() + 1);
  const auto slash = rest.find('/');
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

std::string_view raw_path(const Request& req) {
  std::string_view target = req.target;
  return target.substr(0, target.find('?'));
}

std::string_view raw_query(const Request& req) {
  std::string_view target = req.target;
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

bool is_read(const Request& req) {
  return req.method == "GET" || req.method == "HEAD";
}

// A body the router does not read must not be taken for the next request on the connection.
void close_after(const Request& req, Response& res) {
  if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
    res.set_header("Connection", "close");
  }
}

// Two framings for one body (two different lengths, a length beside chunked coding, a length
// that is not a number) let a request hide another behind it: refused before anything is read.
bool framing_is_ambiguous(const Request& req) {
  const auto lengths = req.get_header_value_count("Content-Length");
  if (lengths == 0) return false;
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string first = req.get_header_value("Content-Length", 0);
  if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos) return true;
  for (std::size_t i = 1; i < lengths; ++i) {
    if (req.get_header_value("Content-Length", i) != first) return true;
  }
  return false;
}

void method_not_allowed(const Request& req, Response& res, const char* allow) {
  res.status = 405;
  res.set_header("Allow", allow);
  close_after(req, res);
}

HandlerResponse route(const RouteState& state, const Request& req, Response& res) {
  if (framing_is_ambiguous(req)) {
    plain_text_response(res, 400, "Bad Request");
    res.set_header("Connection", "close");
    return HandlerResponse::Handled;
  }
  const Match m = match_route(raw_path(req));
  if (m.route == Route::Page) {
    if (is_read(req)) {
      res.status = 200;
      res.set_content(std::string(lan_upload_page()), "text/html; charset=utf-8");
      close_after(req, res);
    } else {
      method_not_allowed(req, res, "GET,HEAD");
    }
    return HandlerResponse::Handled;
  }
  if (!lan_token_matches(raw_query(req), state.token)) {
    plain_text_response(res, 403, kLanForbiddenText);
    close_after(req, res);
    return HandlerResponse::Handled;
  }
  auto app_state = state.app->registry.get();
  if (!app_state || !app_state->unlocked.load()) {
    plain_text_response(res, 423, kLanLockedText);
    close_after(req, res);
    return HandlerResponse::Handled;
  }
  if (m.route == Route::Upload) {
    if (req.method == "POST") return HandlerResponse::Unhandled;
    method_not_allowed(req, res, "POST");
    return HandlerResponse::Handled;
  }
  if (m.route == Route::None) {
    res.status = 404;
    close_after(req, res);
    return HandlerResponse::Handled;
  }
  if (!is_read(req)) {
    method_not_allowed(req, res, "GET,HEAD");
    return HandlerResponse::Handled;
  }
  close_after(req, res);
  switch (m.route) {
    case Route::ProjectList:
      lan_list_projects(*app_state, res);
      break;
    case Route::Status:
      lan_project_status(*app_state, m.id, res);
      break;
    case Route::ExportJson:
      export_project(*app_state, m.id, ExportFormat::Json, res);
      break;
    case Route::ExportCsv:
      export_project(*app_state, m.id, ExportFormat::Csv, res);
      break;
    case Route::ExportXlsx:
      export_project(*app_state, m.id, ExportFormat::Xlsx, res);
      break;
    default:
      break;
  }
  return HandlerResponse::Handled;
}

}  // namespace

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
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void plain_text_response(Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

void install_lan_routes(httplib::Server& server, RouteState state) {
  auto shared = std::make_shared<const RouteState>(std::move(state));
  server.set_pre_routing_handler([shared](const Request& req, Response& res) {
    // The headers are in: from here only the read time-out bounds the request.
    HeaderDeadlines::headers_received();
    return route(*shared, req, res);
  });
  // Only the upload reaches here: the pre-routing step answered every other request.
  server.Post(".*",
              [shared](const Request& req, Response& res, const httplib::ContentReader& reader) {
                const Match m = match_route(raw_path(req));
                lan_upload(*shared->app, m.id, req, res, reader);
              });
  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    plain_text_response(res, 500, "Internal Server Error");
  });
}

}  // namespace qjv
