#include "mrz/mrz_repair.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qjv {
namespace {

// The published specimen.
const std::string kLine1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
const std::string kLine2 = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
constexpr int kYear = 2026;

TEST(RepairTd3Lines, SettledByTheCheckDigits) {
  struct Case {
    const char* name;
    std::string line1, line2;
  };
  const Case repaired[] = {
      {"a digit read twice", kLine1, "L898902C36UTO7408122F12044159ZE184226B<<<<<10"},
      {"two characters read twice", kLine1, "L898902C36UTO74088122F12044159ZE184226B<<<<<10"},
      {"nationality with a zero", kLine1, "L898902C36UT07408122F1204159ZE184226B<<<<<10"},
      {"date with a letter O, blanks", kLine1, "L898902C36UTO74O8122F 1204159ZE184226B<<<<<10"},
      {"line 1 with digits", "P<UT0ERIKSS0N<<ANNA<MARIA", kLine2},
      {"fillers after the names read as digits and lone letters",
       "P<UTOERIKSSON<<ANNA<MARIA<<<<44444S4444<<G<4", kLine2},
      {"a filler dropped", kLine1, "L898902C36UTO7408122F1204159ZE184226B<<<<10"},
      {"a digit of the expiry dropped", kLine1, "L898902C36UTO7408122F120459ZE184226B<<<<<10"},
      // Dropping the F instead also passes every check digit, but leaves 1 as the sex.
      {"a digit read twice beside the sex", kLine1,
       "L898902C36UTO74081221F1204159ZE184226B<<<<<10"},
  };
  for (const Case& c : repaired) {
    const auto r = repair_td3_lines(c.line1, c.line2, kYear);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->first, kLine1) << c.name;
    EXPECT_EQ(r->second, kLine2) << c.name;
  }
}

TEST(RepairTd3Lines, LeavesWhatItCannotSettle) {
  const std::pair<const char*, std::string> kept[] = {
      {"already sound", kLine2},
      {"a wrong digit", "L898902C36UTO7408123F1204159ZE184226B<<<<<10"},
      {"a digit and a letter missing", "L898902C36UTO740812F120415ZE184226B<<<<<10"},
      // No check digit covers the sex: M, F, X and a filler all pass.
      {"the sex dropped", "L898902C36UTO74081221204159ZE184226B<<<<<10"},
      {"three too many", "L898902C36UTO7408122F1204159ZE184226B<<<<<<<<10"},
      {"a document number letter", "L898902CS6UTO7408122F1204159ZE184226B<<<<<10"},
  };
  for (const auto& [name, line2] : kept)
    EXPECT_FALSE(repair_td3_lines(kLine1, line2, kYear)) << name;
}

// The identity number in a Taiwan passport's personal number opens with a letter; G read as 6 or L
// as 1 passes every check digit of the zone, and only the number's own checksum tells.
TEST(RepairTd3Lines, TaiwanIdentityNumberLetter) {
  const std::string tseng1 = "P<TWNTSENG<<FENG<YU<<<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string tseng2 = "3609397629TWN8009146F3002153G205621204<<<<48";
  const std::string chen1 = "P<TWNCHEN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string chen2 = "3123456785TWN8501019M3001019L123456788<<<<76";
  struct Case {
    const char* name;
    std::string line1, read2;
    std::optional<std::string> want2;
  };
  const Case cases[] = {
      {"G read as 6", tseng1, "3609397629TWN8009146F30021536205621204<<<<48", tseng2},
      {"L read as 1", chen1, "3123456785TWN8501019M30010191123456788<<<<76", chen2},
      {"as printed", tseng1, tseng2, std::nullopt},
      {"the sex read as a digit too: no sound reading", tseng1,
       "3609397629TWN8009146130021536205621204<<<<48", std::nullopt},
      {"another state's personal number may open with a digit",
       "P<D<<MUELLER<<PETER<<<<<<<<<<<<<<<<<<<<<<<<<",
       "X123456785D<<8501019F30010196205621204<<<<40", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = repair_td3_lines(c.line1, c.read2, kYear);
    ASSERT_EQ(r.has_value(), c.want2.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(r->second, *c.want2) << c.name;
    }
  }
}

// Past three fillers only fillers stand; a word there may be a name after a filler read twice
// and is not taken for fillers.
TEST(RepairTd3Lines, LineOneKeepsWordsAfterAFillerReadTwice) {
  const auto r = repair_td3_lines("P<UTOERIKSSON<<<ANNA<MARIA<<<<<<4<<<<<<<<<<<", kLine2, kYear);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "P<UTOERIKSSON<<<ANNA<MARIA<<<<<<<<<<<<<<<<<<");
}

}  // namespace
}  // namespace qjv
