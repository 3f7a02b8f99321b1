/*
 * Turns the manifest's JSON into a ReleaseManifest and decides which addresses may be fetched.
 * Parsing gives either a filled manifest or an error text, and a wrong version, notes or platform
 * entry refuses the whole document. Addresses are copied as plain text while parsing;
 * check_update_url is a separate call that works on the address alone.
 */
#include "update/release_manifest.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "sysinfo/system_info.hpp"

namespace qjv {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

std::string release_target() {
  return fmt::format("{}-{}", kBuildOs, kBuildArch);
}

Result<ReleaseManifest> parse_release_manifest(std::string_view json_text) {
  // With exceptions switched off, malformed JSON comes back as a discarded value instead of a
  // throw.
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return fail("the release manifest is not a JSON object");
  }
  ReleaseManifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) {
    return fail("the release manifest has no version");
  }
  m.version = version->get<std::string>();
  auto semver = parse_semver(m.version);
  if (!semver)
    return fail(fmt::format("the release version {} is not a semantic version", m.version));
  m.semver = *semver;
  if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("the release manifest's notes are not text");
    if (!notes->get<std::string>().empty()) m.notes = notes->get<std::string>();
  }
  // Unlike the notes, a date of another type is ignored and leaves pub_date empty.
  if (auto date = doc.find("pub_date"); date != doc.end() && date->is_string()) {
    m.pub_date = date->get<std::string>();
  }
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return fail("the release manifest's platforms are not an object");
    for (const auto& [target, entry] : platforms->items()) {
      // find is asked only of an object. For anything else end() merely fills the variable, and
      // the is_object test below comes before any use of it.
      auto url = entry.is_object() ? entry.find("url") : entry.end();
      auto sig = entry.is_object() ? entry.find("signature") : entry.end();
      if (!entry.is_object() || url == entry.end() || !url->is_string() || sig == entry.end() ||
          !sig->is_string()) {
        return fail(
            fmt::format("the release manifest's entry {} lacks its url or signature", target));
      }
      m.platforms[target] = {url->get<std::string>(), sig->get<std::string>()};
    }
  }
  return m;
}

Status<> check_update_url(std::string_view url) {
  const auto sep = url.find("://");
  // Without "://" the scheme and the host are both empty, and the address is refused as not valid.
  const std::string scheme = lower(url.substr(0, sep == url.npos ? 0 : sep));
  std::string_view rest = sep == url.npos ? std::string_view() : url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != authority.npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // Brackets stay, as loopback_host compares with "[::1]". An unclosed one makes find return
    // npos, and npos + 1 is 0, so the host is empty and refused below.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ') {
      return fail(fmt::format("not a valid update address: {}", url));
    }
  }
  if (host.empty()) return fail(fmt::format("not a valid update address: {}", url));
  if (scheme == "https" || (scheme == "http" && loopback_host(lower(host)))) return ok();
  return fail(fmt::format("update addresses must use https: {}", url));
}

}  // namespace qjv
