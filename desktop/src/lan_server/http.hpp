#pragma once
// One HTTP exchange as the LAN routes see it, apart from the server library: the request's head,
// the answer, and the work that needs the request's body or time off the network threads.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qjv {

struct HttpRequest {
  std::string method;
  // As sent: the path and the query, nothing decoded.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string_view path() const;
  // After "?"; empty without one.
  std::string_view query() const;
  // The first field of this name (ASCII case ignored), or "".
  std::string header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  bool has_header(std::string_view name) const { return header_count(name) > 0; }
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces a field of the same name.
  void set_header(std::string_view name, std::string value);
  void set_content(std::string content, std::string_view type);
};

// A request whose answer needs its body, or work that must not hold a network thread.
class RequestWork {
 public:
  virtual ~RequestWork() = default;
  // Body bytes in order as they arrive, the transfer coding undone. False takes no more: the rest
  // of the body is read and thrown away (see LanLimits::refused_body_bytes) and finish() answers.
  virtual bool body(std::string_view bytes) { return bytes.empty(); }
  // On a worker thread, once the body is in or reading stopped: the answer.
  virtual HttpResponse finish() = 0;
};

// What the router makes of a request once its head is in: an answer at once, or work.
struct Routed {
  std::optional<HttpResponse> now;
  std::unique_ptr<RequestWork> work;
};

// Header and parameter names: equal when they differ only in ASCII letter case.
bool ascii_iequals(std::string_view a, std::string_view b);

// A plain-text answer: the status, Content-Type text/plain; charset=utf-8, the text as the body.
HttpResponse plain_text_response(int status, std::string_view text);

}  // namespace qjv
