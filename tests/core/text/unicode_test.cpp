/*
 * Checks which characters the trimming and upper-casing helpers touch. The general trims remove
 * Unicode white space such as U+3000 and U+00A0, while the ASCII variants leave everything beyond
 * ASCII unchanged.
 */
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
  // Also covers the code point overload; the inner space must survive.
  EXPECT_EQ(trim(std::u32string_view(cps)), U"AB C");
  // Protocol text: only ASCII white space goes.
  EXPECT_EQ(trim_ascii(" \t\vsha256: ab c\f\r\n"), "sha256: ab c");
  EXPECT_EQ(trim_ascii("\u00A0x\u3000"), "\u00A0x\u3000");
  EXPECT_EQ(trim_ascii(" \t\n"), "");
  EXPECT_EQ(trim_ascii(""), "");
}

TEST(Unicode, AsciiUpper) {
  EXPECT_EQ(ascii_upper("Signature of bearer"), "SIGNATURE OF BEARER");
  // Neither ß nor full-width letters may change.
  EXPECT_EQ(ascii_upper("straße ｓｉｇｎ"), "STRAßE ｓｉｇｎ");
}

}  // namespace
}  // namespace qjv::unicode
