#pragma once
// The release manifest the update service serves at "/latest.json":
//   {"version": "1.7.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisig, base64>"}}}
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qjv/common.hpp"
#include "update/semver.hpp"

namespace qjv {

struct ReleasePlatform {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  std::string version;
  SemVer semver;
  std::optional<std::string> notes;  // none when absent, null or empty
  std::string pub_date;
  std::map<std::string, ReleasePlatform> platforms;
};

// The manifest key of this build's platform, such as "linux-x86_64".
std::string release_target();

Result<ReleaseManifest> parse_release_manifest(std::string_view json_text);

// An address the updater may fetch: https, or http to this machine's loopback address (a local
// test service). The error names the address.
Status<> check_update_url(std::string_view url);

}  // namespace qjv
