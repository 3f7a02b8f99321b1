#include "text/unicode.hpp"

#include <gtest/gtest.h>

namespace qjv::unicode {
namespace {

TEST(Unicode, TrimVariants) {
  EXPECT_EQ(trim("\u3000 王小明\u00A0\n"), "王小明");
  EXPECT_EQ(trim_start("\u3000 王 小明 \u3000"), "王 小明 \u3000");
  EXPECT_EQ(trim_end("\u3000 王 小明 \u3000"), "\u3000 王 小明");
  EXPECT_EQ(trim_start(" \t"), "");
  EXPECT_EQ(trim_end(""), "");
  const std::u32string cps = U"\u3000AB C\u2003";
  EXPECT_EQ(trim(std::u32string_view(cps)), U"AB C");
}

TEST(Unicode, AsciiUpper) {
  EXPECT_EQ(ascii_upper("Signature of bearer"), "SIGNATURE OF BEARER");
  EXPECT_EQ(ascii_upper("straße ｓｉｇｎ"), "STRAßE ｓｉｇｎ");
}

}  // namespace
}  // namespace qjv::unicode
