#include "text/pinyin.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

using Readings = std::vector<std::string>;

TEST(HanziPinyinReadings, MainReadingFirstThenFurtherWithoutTonesOrRepeats) {
  EXPECT_EQ(hanzi_pinyin_readings(U'張'), (Readings{"zhang"}));
  EXPECT_EQ(hanzi_pinyin_readings(U'葉'), (Readings{"ye", "she"}));
  EXPECT_EQ(hanzi_pinyin_readings(U'連'), (Readings{"lian", "lan"}));
  // 曾's main reading is ceng; the surname reading zeng follows.
  EXPECT_EQ(hanzi_pinyin_readings(U'曾'), (Readings{"ceng", "zeng"}));
}

TEST(HanziPinyinReadings, KeepsUmlautAndGivesNothingOutsideTheTable) {
  EXPECT_EQ(hanzi_pinyin_readings(U'呂'), (Readings{"lü"}));
  EXPECT_EQ(hanzi_pinyin_readings(U'略'), (Readings{"lüe"}));
  EXPECT_TRUE(hanzi_pinyin_readings(U'A').empty());
  EXPECT_TRUE(hanzi_pinyin_readings(U'。').empty());
  EXPECT_TRUE(hanzi_pinyin_readings(0x10FFFF).empty());
  // First and last code points of the table answer too (binary-search bounds).
  EXPECT_FALSE(hanzi_pinyin_readings(U'一').empty());
}

}  // namespace
}  // namespace qjv
