#pragma once
// Semantic versions (major.minor.patch, optional pre-release, build metadata ignored) and their
// precedence, for comparing a release with the running version.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qjv {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// Accepts an optional leading "v"; none for anything else that is not a version.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a has lower, equal or higher precedence than b.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace qjv
