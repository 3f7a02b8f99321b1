#include "app/external_url.hpp"

#include <cctype>
#include <string>

namespace qjv {

Status<> check_external_url(std::string_view url) {
  const auto sep = url.find("://");
  std::string scheme(url.substr(0, sep == url.npos ? 0 : sep));
  for (auto& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    return fail("only http and https URLs can be opened");
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') {
      return fail("the URL contains blanks or control characters");
    }
  }
  const auto host_start = sep + 3;
  const auto host_end = url.find_first_of("/?#", host_start);
  if (url.substr(host_start, host_end == url.npos ? url.npos : host_end - host_start).empty()) {
    return fail("the URL has no host");
  }
  return ok();
}

}  // namespace qjv
