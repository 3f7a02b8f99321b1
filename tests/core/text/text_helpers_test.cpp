/*
 * Pins down how dates and identity numbers are normalised and checked, mostly as tables of inputs
 * and expected results. Each table loop streams the input into the failure message, so a broken
 * row names itself. Date cases pass the current year as an argument, which keeps them independent
 * of the clock. Identity cases check format and checksum separately, and expect full validity
 * exactly when both hold.
 */
#include "text/text_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qjv {
namespace {

// The two-digit window hangs on this year: 26 becomes 2026 but 27 becomes 1927, so changing it
// alters expected keys below.
constexpr int kYear = 2026;

TEST(NormalizeDate, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"12 JAN 1990", "19900112"},
      {"12-jan-1990", "19900112"},
      {"12.JAN.1990", "19900112"},
      {"  12/Jan/1990\u3000", "19900112"},
      {"5JAN90", "19900105"},
      {"15JUN30", "19300615"},  // two-digit years never look forward
      {"1 DEC 26", "20261201"},
      {"1 DEC 27", "19271201"},
      {"+3 MAR +199", std::nullopt},  // four characters, below 1900
      {"3 MAR +9", "20090303"},
      {"3 MAR 1900", "19000303"},
      {"JAN1990", std::nullopt},
      {"12JAN1850", std::nullopt},
      {"40JAN1990", std::nullopt},
      {"31JAN1990", "19900131"},
      {"32JAN1990", std::nullopt},
      {"00JAN1990", "19900100"},
      {"12JAN199", std::nullopt},
      {"12JAN19900", std::nullopt},
      {"A12JAN1990", std::nullopt},
      // The first month that yields both parts wins; later names are tried after a miss.
      {"12JANMAR1990", std::nullopt},
      {"900112", "19900112"},
      {"901312", std::nullopt},
      {"900230", std::nullopt},
      {"000229", "20000229"},
      {"900100", std::nullopt},
      {"1990-01-12", "19900112"},
      {"12/01/1990", "12011990"},
      {"99999999", "99999999"},
      {"1990 01 12", "19900112"},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"n/a", std::nullopt},
      {"１９９０", std::nullopt},  // full-width digits are not digits
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_date(c.in, kYear), c.key) << c.in;
}

TEST(NormalizeDate, CurrentYearMovesTheTwoDigitWindow) {
  // 2030 is not later than 2031, so 30 stays in this century; against 2029 it would lie ahead and
  // falls back to 1930.
  EXPECT_EQ(normalize_date("15JUN30", 2031), "20300615");
  EXPECT_EQ(normalize_date("300615", 2031), "20300615");
  EXPECT_EQ(normalize_date("300615", 2029), "19300615");
}

TEST(DateKeyOrCleaned, Table) {
  // Input without a date key comes back upper-cased with its separators removed, so "40JAN1990"
  // survives although its day is out of range.
  EXPECT_EQ(date_key_or_cleaned("12 jan 1990", kYear), "19900112");
  EXPECT_EQ(date_key_or_cleaned("n/a", kYear), "NA");
  EXPECT_EQ(date_key_or_cleaned("  a-b.c/d e ", kYear), "ABCDE");
  EXPECT_EQ(date_key_or_cleaned("", kYear), "");
  EXPECT_EQ(date_key_or_cleaned("40JAN1990", kYear), "40JAN1990");
  EXPECT_EQ(date_key_or_cleaned("straße", kYear), "STRASSE");
}

TEST(TaiwanId, Table) {
  struct Case {
    std::string in;
    bool format, checksum;
  };
  // A counts as 10, giving 1 + 0*9; the next eight digits are weighted 8 down to 1 and the last
  // counts once. A123456789 sums to 1 + 120 + 9 = 130, a multiple of ten, while a final 8 gives
  // 129.
  const std::vector<Case> cases = {
      {"A123456789", true, true},    {"A123456788", true, false},
      {"a123456789", true, true},    {" A123456789\u3000", true, true},
      {"A323456789", false, false},  // checksum computed alone: 1+0+24+... not a multiple of 10
      {"A223456789", true, false},   {"F131104093", true, true},
      {"Y200000008", true, false},   {"A12345678", false, false},
      {"A1234567890", false, false}, {"1123456789", false, false},
      {"A12345678X", false, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_taiwan_id_format(c.in), c.format) << c.in;
    EXPECT_EQ(taiwan_id_checksum_ok(c.in), c.checksum) << c.in;
    EXPECT_EQ(is_valid_taiwan_id(c.in), c.format && c.checksum) << c.in;
  }
}

TEST(TaiwanId, ChecksumIgnoresFirstDigitRule) {
  // Find a sound number whose first digit is not 1 or 2: format fails, checksum holds.
  bool found = false;
  // The fixed part sums to 137, so the loop stops at d = 3, where the total is 140.
  for (char d = '0'; d <= '9' && !found; ++d) {
    const std::string id = std::string("A3") + "2345678" + d;
    if (taiwan_id_checksum_ok(id)) {
      found = true;
      EXPECT_FALSE(is_taiwan_id_format(id));
      EXPECT_FALSE(is_valid_taiwan_id(id));
    }
  }
  EXPECT_TRUE(found);
}

TEST(TaiwanId, EveryLetterCodeMatchesThePublishedTable) {
  // A sound number per letter, from the published letter codes.
  const std::string order = "ABCDEFGHJKLMNPQRSTUVXYWZIO";
  for (size_t i = 0; i < order.size(); ++i) {
    const int code = static_cast<int>(i) + 10;
    const std::string body = "12345678";
    int sum = code / 10 + (code % 10) * 9;
    for (size_t k = 0; k < body.size(); ++k)
      sum += (body[k] - '0') * (8 - static_cast<int>(k));
    // The outer remainder turns 10 into 0 when the sum already ends in 0. For A the sum is 121, so
    // the last digit is 9.
    const char last = static_cast<char>('0' + (10 - sum % 10) % 10);
    const std::string id = std::string(1, order[i]) + body + last;
    EXPECT_TRUE(is_valid_taiwan_id(id)) << id;
    std::string wrong = id;
    // Moves the checksum by one modulo ten, wrap included, so the changed number can never pass.
    wrong[9] = static_cast<char>('0' + (last - '0' + 1) % 10);
    EXPECT_FALSE(is_valid_taiwan_id(wrong)) << wrong;
  }
}

TEST(EightDigits, Table) {
  EXPECT_TRUE(is_eight_digits("12345678"));
  // Outer white space is ignored, including the ideographic space, but a space between digits
  // still fails.
  EXPECT_TRUE(is_eight_digits("  12345678 \u3000"));
  EXPECT_FALSE(is_eight_digits("1234567"));
  EXPECT_FALSE(is_eight_digits("1234567X"));
  EXPECT_FALSE(is_eight_digits("123456789"));
  EXPECT_FALSE(is_eight_digits("1234 5678"));
  EXPECT_FALSE(is_eight_digits(""));
}

}  // namespace
}  // namespace qjv
