/*
 * Holds the small operations on a request's target and headers and on a response's fields. Header
 * names are compared without regard to ASCII case in both.
 */
#include "lan_server/http.hpp"

#include <algorithm>

namespace qjv {

// Avoids tolower(), whose result depends on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Without a "?" find() gives npos, and substr() returns the whole target.
std::string_view HttpRequest::path() const {
  return std::string_view(target).substr(0, target.find('?'));
}

std::string_view HttpRequest::query() const {
  const auto q = target.find('?');
  return q == std::string::npos ? std::string_view{} : std::string_view(target).substr(q + 1);
}

// An absent field and an empty one both give ""; header_count tells them apart.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return "";
}

std::size_t HttpRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequals(h.first, name); }));
}

void HttpResponse::set_header(std::string_view name, std::string value) {
  // Erasing first leaves one field per name, whatever its case, so a second set_content does not
  // send two types.
  std::erase_if(headers, [&](const auto& h) { return ascii_iequals(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

void HttpResponse::set_content(std::string content, std::string_view type) {
  body = std::move(content);
  set_header("Content-Type", std::string(type));
}

HttpResponse plain_text_response(int status, std::string_view text) {
  HttpResponse res;
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
  return res;
}

}  // namespace qjv
