/*
 * Pins down the text-shape helpers that the document rules build on: strict and tolerant MRZ
 * detection, MRZ clean-up, the Chinese name test and Latin name formatting. The strict test judges
 * a line as it was read, while the tolerant search also accepts lines that only look like MRZ once
 * spaces are dropped and letters upper-cased. Sizes are counted in characters, not UTF-8 bytes.
 */
#include "engine/rules/line_shapes.hpp"

#include <gtest/gtest.h>

namespace qjv::rules {
namespace {

TEST(LineShapes, MrzLine) {
  EXPECT_TRUE(is_mrz_line("L898902C36UTO7408122F1204159ZE184226B<<<<<10"));
  // Outer padding, U+3000 included, is trimmed before the length counts: 32 characters remain,
  // above the minimum of 30 that the next two checks bracket.
  EXPECT_TRUE(is_mrz_line("\u3000 P<UTOERIKSSON<<ANNA<MARIA<<<<<<< "));
  EXPECT_TRUE(is_mrz_line(std::string(30, '<')));
  EXPECT_FALSE(is_mrz_line(std::string(29, '<')));
  EXPECT_FALSE(is_mrz_line("P<UTOERIKSSON<<ANNA MARIA<<<<<<<<<<<<<<<<<<<"));  // inner space
  EXPECT_FALSE(is_mrz_line("p<utoeriksson<<anna<maria<<<<<<<<<<<<<<<<<<<"));
  EXPECT_FALSE(is_mrz_line("P<UTOERIKSSON«ANNA<MARIA<<<<<<<<<<<<<<<<<<<<"));
}

TEST(LineShapes, MrzCharsOnly) {
  EXPECT_EQ(mrz_chars_only(" p<uto eriksson<<anna<maria<< "), "P<UTOERIKSSON<<ANNA<MARIA<<");
  // The guillemet is dropped, not turned back into two fillers, so the cleaned line can be shorter
  // than the printed one.
  EXPECT_EQ(mrz_chars_only("L898902C3 6UTO«7408122,F"), "L898902C36UTO7408122F");
  EXPECT_EQ(mrz_chars_only("Ｐ＜ＵＴＯ"), "");  // full-width forms are not MRZ characters
  EXPECT_EQ(mrz_chars_only("護照"), "");
}

TEST(LineShapes, NextMrzLikeLine) {
  const Lines lines = {"PASSPORT", "P<UTO ERIKSSON << ANNA < MARIA <<<<<<<<<<<", "short<<<",
                       "l898902c36uto7408122f1204159ze184226b<<<<<10"};
  EXPECT_EQ(next_mrz_like_line(lines), 1u);
  // Searching from index 2 skips "short<<<", which has too few characters, and lands on the
  // lower-case line. Index 4 equals the size and is still a valid start that finds nothing.
  EXPECT_EQ(next_mrz_like_line(lines, 2), 3u);
  EXPECT_EQ(next_mrz_like_line(lines, 4), std::nullopt);
  EXPECT_EQ(find_mrz_line(lines), std::nullopt);
}

TEST(LineShapes, CjkNameLine) {
  struct Case {
    std::string line;
    bool name;
  };
  // The whole trimmed line must be the name: two or three ideographs pass, one or five fail, and
  // an inner space or Latin letter spoils it.
  for (const Case& c : std::vector<Case>{{"王小明", true},
                                         {"  陳美玲\u3000", true},
                                         {"歐陽", true},
                                         {"司馬長風雲", false},  // five characters
                                         {"王", false},
                                         {"王 小明", false},
                                         {"王小明A", false},
                                         {"〇〇", false},  // U+3007 lies below U+3400
                                         {"", false}})
    EXPECT_EQ(is_cjk_name_line(c.line), c.name) << c.line;
}

TEST(LineShapes, NormalizeEnglishName) {
  struct Case {
    std::string in, out;
  };
  // Only the first comma or full stop is rewritten, as "LI.A,B" gives "LI, A,B", and spaces around
  // it collapse to one after the comma. A separator with nothing before or after it is left as it
  // stands.
  for (const Case& c : std::vector<Case>{{"CHEN,MEI LING", "CHEN, MEI LING"},
                                         {"CHEN. MEI LING", "CHEN, MEI LING"},
                                         {" CHEN ,  MEI-LING ", "CHEN, MEI-LING"},
                                         {"CHEN MEI LING", "CHEN MEI LING"},
                                         {"CHEN,", "CHEN,"},
                                         {",MEI", ",MEI"},
                                         {"LI.A,B", "LI, A,B"},
                                         {"\u3000CHEN,\u3000MEI", "CHEN, MEI"},
                                         {"", ""}})
    EXPECT_EQ(normalize_english_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qjv::rules
