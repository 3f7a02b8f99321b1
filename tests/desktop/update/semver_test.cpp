/*
 * Pins the order in which versions rank and which texts are refused as versions.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

// Numbers compare as numbers, not as text: 1.10.0 is above 1.6.9 and beta.11 above beta.2. A
// leading "v" is accepted and has no effect on the order.
TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Each pair: a < b.
  const std::pair<const char*, const char*> ordered[] = {
      {"1.6.0", "1.7.0"},
      {"1.6.0", "1.6.1"},
      {"1.6.9", "1.10.0"},
      {"1.99.99", "2.0.0"},
      {"1.7.0-rc.1", "1.7.0"},
      {"1.7.0-alpha", "1.7.0-alpha.1"},
      {"1.7.0-alpha.1", "1.7.0-alpha.beta"},
      {"1.7.0-beta.2", "1.7.0-beta.11"},
      {"1.7.0-beta", "1.7.0-rc.1"},
      {"1.6.0", "v1.6.1"},
  };
  for (auto [lo, hi] : ordered) {
    auto a = parse_semver(lo);
    auto b = parse_semver(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    // Checked in both directions, so a comparison that ignores the order of its arguments fails.
    EXPECT_LT(compare_semver(*a, *b), 0) << lo << " < " << hi;
    EXPECT_GT(compare_semver(*b, *a), 0) << hi << " > " << lo;
  }
  // Build metadata does not count.
  EXPECT_EQ(compare_semver(*parse_semver("1.6.0+linux.1"), *parse_semver("v1.6.0")), 0);
}

TEST(SemVer, RejectsWhatIsNotAVersion) {
  // The last text has a major number too large for 64 bits: overflow must be a refusal, not a
  // wrapped value.
  for (const char* bad : {"", "1", "1.6", "1.6.0.1", "01.6.0", "1.6.x", "1.6.0-", "1.6.0-01",
                          "1.6.0-a..b", "1.6.0+", "-1.6.0", "1.6.0 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << "'" << bad << "'";
  }
}

}  // namespace
}  // namespace qjv
