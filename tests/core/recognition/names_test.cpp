#include "recognition/names.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

using Words = std::vector<std::string>;

TEST(HanziToRomanized, WadeGilesSpellingsAndVariants) {
  const struct {
    char32_t ch;
    Words syllables;
  } cases[] = {
      {U'張', {"CHANG"}},
      {U'志', {"CHI", "CHIH"}},
      {U'慈', {"TSI", "TSU", "TSIH"}},
      {U'雪', {"HSUE", "HSUEH", "HSIO", "SUE", "SUEH", "SIO"}},
      {U'國', {"KUO", "KO"}},
      {U'中', {"CHONG", "CHUNG"}},
      {U'熊', {"HSIONG", "HSIUNG", "SIONG", "SIUNG"}},
      {U'惠', {"HUI", "HUEI"}},
      {U'德', {"TE", "TO", "TEH"}},
      {U'二', {"ER", "ERH"}},
      {U'日', {"JI", "JIH"}},
      {U'呂', {"LU"}},
      {U'連', {"LIAN", "LIEN", "LAN"}},
      {U'葉', {"YE", "YEH", "SHE", "SHO", "SHEH"}},
      {U'略', {"LUE", "LUEH", "LIO"}},  // üe
      {U'A', {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hanzi_to_romanized(c.ch), c.syllables) << (int)c.ch;
}

TEST(SurnameVariants, GroupsShareSpellingsAndOthersHaveNone) {
  EXPECT_EQ(surname_variants(U'陳'), (Words{"CHEN", "CHAN", "TAN"}));
  EXPECT_EQ(surname_variants(U'陈'), surname_variants(U'陳'));
  EXPECT_EQ(surname_variants(U'曾'), (Words{"TSENG", "ZENG", "TSANG", "CHAN", "CHIN"}));
  EXPECT_EQ(surname_variants(U'謝'), (Words{"HSIEH", "XIE", "SIA", "CHIA", "TSE", "SEAH"}));
  EXPECT_EQ(surname_variants(U'詹'), (Words{"CHAN", "ZHAN"}));
  EXPECT_FALSE(surname_variants(U'汪'));
  EXPECT_FALSE(surname_variants(U'A'));
}

TEST(InitialConsonantClass, ClassesOfRomanisedWordsAndReadings) {
  const struct {
    const char* text;
    std::optional<char> cls;
  } cases[] = {
      {"HSU", 'S'},          {"SHIH", 'S'},       {"CHANG", 'S'},     {"TSENG", 'S'},
      {"ZHANG", 'S'},        {"zhang", 'S'},      {"HS", 'S'},        {"H", 'H'},
      {"XU", 'S'},           {"JHIH", 'S'},       {"PENG", 'P'},      {"b", 'P'},
      {" tai ", 'T'},        {"DU", 'T'},         {"GUO", 'K'},       {"KUO", 'K'},
      {"WEN", 'W'},          {"lü", 'L'},         {"MING", 'M'},      {"AI", std::nullopt},
      {"YEH", std::nullopt}, {"ü", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
      {"9", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(initial_consonant_class(c.text), c.cls) << c.text;
}

TEST(SplitNameWords, AsciiLetterRunsUpperCased) {
  EXPECT_EQ(split_name_words("Chen, Tai-ming"), (Words{"CHEN", "TAI", "MING"}));
  EXPECT_EQ(split_name_words("  LIN,CHIEN-SHENG "), (Words{"LIN", "CHIEN", "SHENG"}));
  EXPECT_EQ(split_name_words("JOSÉ O'NEILL"), (Words{"JOS", "O", "NEILL"}));
  EXPECT_TRUE(split_name_words(" ,-. ").empty());
}

TEST(NameCompareKey, IgnoresCasePunctuationAndSpacing) {
  EXPECT_EQ(name_compare_key("Chen, Tai-Ming"), "CHEN TAI MING");
  EXPECT_EQ(name_compare_key("  CHEN   TAI.MING\t"), "CHEN TAI MING");
  EXPECT_EQ(name_compare_key("straße"), "STRASSE");
  EXPECT_EQ(name_compare_key(" ,- "), "");
}

struct NameCase {
  const char* chinese;  // nullptr: key missing
  const char* english;
  bool flagged;
};

void expect_verdicts(const std::vector<NameCase>& cases) {
  for (const auto& c : cases) {
    ResultRow row{{"english_name", c.english}, {"name_review", "1"}};
    if (c.chinese) row["chinese_name"] = c.chinese;
    check_name_consistency(row);
    const auto it = row.find("name_review");
    EXPECT_EQ(it == row.end() ? "<absent>" : it->second, c.flagged ? "1" : "<absent>")
        << (c.chinese ? c.chinese : "-") << " / " << c.english;
  }
}

TEST(CheckNameConsistency, TaiwanPassportRomanisations) {
  expect_verdicts({
      {"陳美玲", "CHEN, MEI-LING", false},
      {"林建生", "LIN, CHIEN-SHENG", false},
      {"張志明", "CHANG, CHIH-MING", false},
      {"許文雄", "HSU, WEN-HSIUNG", false},
      {"徐淑芬", "HSU, SHU-FEN", false},
      {"曾國華", "TSENG, KUO-HUA", false},
      {"曾國華", "ZENG, GUO-HUA", false},     // Hanyu Pinyin
      {"曾國華", "Tseng, Kuo Hua", false},    // page spelling, mixed case
      {"張志明", "ZHANG, ZHI-MING", false},   // Hanyu Pinyin
      {"施宜樺", "SHIH, YI-HUA", false},      // surname outside the table
      {"張志明", "CHANG, JHIH-MING", false},  // Tongyong given name, same initial class
      {"張志明", "JHANG, JHIH-MING", true},   // Tongyong JHANG is not an accepted spelling
      {"許文雄", "SYU, WUN-SYONG", true},     // Tongyong SYU is not an accepted spelling
      {"曾國華", "CHENG, KUO-HUA", true},     // another surname's spelling
      {"陳 美玲", "CHEN, MEI LING", false},   // blanks between characters are ignored
      {"萧淑子", "HSIAO, SHU-TZU", false},    // Wade-Giles TZU for 子 (zi)
      {"蕭淑子", "HSIAO, SHU-TSU", false},
  });
}

// Every character must spell its word's syllable under one of the romanisations printed on
// Taiwan documents, also where the surname table and the first-sound comparison pass or say
// nothing. Misreads of characters the text models cannot spell, and right names in each system.
TEST(CheckNameConsistency, EveryCharacterSpellsItsSyllable) {
  expect_verdicts({
      {"虛清", "LU, QING", true},  // 盧 misread: 虛 is outside the surname table
      {"盧清", "LU, QING", false},
      {"洪深宏", "HUNG, CHIEH-HUNG", true},  // 傑 misread: 深 (shen) shares the first sound
      {"洪傑宏", "HUNG, CHIEH-HUNG", false},
      {"洪傑宏", "HONG, JIEHONG", false},  // Hanyu Pinyin run together
      {"洪深宏", "HONG, JIEHONG", true},
      {"陳美玲玲", "CHEN, MEI-LING", true},  // a character more than the words spell
      {"林照雄", "LIN, CHAO-HSIUNG", false},
      {"林照碓", "LIN, CHAO-HSIUNG", true},
      // Wade-Giles forms of syllables without an initial, and TZU, SSU, SZU.
      {"吳怡君", "WU, I-CHUN", false},
      {"吳怡君", "WU, YI-JUN", false},
      {"顏彥廷", "YEN, YEN-TING", false},
      {"林佑瑋", "LIN, YU-WEI", false},
      {"鄒子豪", "TSOU, TZU-HAO", false},
      {"鄒子豪", "ZOU, ZIHAO", false},
      {"呂思穎", "LU, SSU-YING", false},
      {"呂思穎", "LU, SZU-YING", false},
      // Tongyong Pinyin and the forms of ü.
      {"呂思穎", "LYU, SIH-YING", false},
      {"張志雄", "CHANG, JHIH-SYONG", false},
      {"許文雄", "HSU, WUN-SYONG", false},
      {"翁秀峰", "WENG, SIOU-FONG", false},
      {"吕秀", "LV, XIU", false},
      {"呂秀", "LYU, XIU", false},
      // Compound surnames, as one word or two.
      {"歐陽志明", "OUYANG, CHIH-MING", false},
      {"歐陽志明", "OU-YANG, CHIH-MING", false},
      {"歐隔志明", "OUYANG, CHIH-MING", true},
      {"張簡志明", "CHANG-CHIEN, CHIH-MING", false},
      // A character without a reading fits any piece; no comma, nothing to pair.
      {"陳桛文", "CHEN, TA WEN", false},  // 桛 has no reading
      {"陳深文", "CHEN TA WEN", false},
  });
}

// The page names the comparison that raised the flag; each case is raised by exactly one.
TEST(NameReviewReason, NamesTheComparisonThatRaisedTheFlag) {
  struct Case {
    const char* chinese;
    const char* english;
    NameReviewReason reason;
  };
  const std::vector<Case> cases = {
      {"陳美玲", "CHEN, MEI-LING", NameReviewReason::None},
      {"萧淑子", "HSIAO, SHU-TZU", NameReviewReason::None},
      {"陳大", "CHEN TAI MING", NameReviewReason::FewerCharacters},
      {"蕭子", "HSIAO, SHU-TZU", NameReviewReason::FewerCharacters},
      {"陳大文", "LIN, TA WEN", NameReviewReason::Surname},
      {"鄒美玲", "LIN, MEI-LING", NameReviewReason::Surname},
      {"陳大文", "CHAN, TAI MAN", NameReviewReason::GivenName},
      {"萧淑子", "HSIAO, SHU-MU", NameReviewReason::GivenName},
      {"虛清", "LU, QING", NameReviewReason::Surname},
      {"歐隔志明", "OUYANG, CHIH-MING", NameReviewReason::Surname},
      {"洪深宏", "HUNG, CHIEH-HUNG", NameReviewReason::GivenName},
      {"陳美玲玲", "CHEN, MEI-LING", NameReviewReason::GivenName},
  };
  for (const auto& c : cases) {
    const ResultRow row{{"chinese_name", c.chinese}, {"english_name", c.english}};
    EXPECT_EQ(name_review_reason(row), c.reason) << c.chinese << " / " << c.english;
    ResultRow checked = row;
    check_name_consistency(checked);
    EXPECT_EQ(checked.count("name_review"), c.reason == NameReviewReason::None ? 0u : 1u);
  }
  EXPECT_EQ(name_review_reason_key(NameReviewReason::FewerCharacters), "count");
  EXPECT_EQ(name_review_reason_key(NameReviewReason::Surname), "surname");
  EXPECT_EQ(name_review_reason_key(NameReviewReason::GivenName), "given");
  EXPECT_EQ(name_review_reason_key(NameReviewReason::None), "");
  const ResultRow taiwan{{"chinese_name", "林俊杰"},
                         {"english_name", "LIN, CHUN-CHIEH"},
                         {"mrz_raw", "P<TWNLIN<<CHUN<CHIEH|"}};
  EXPECT_EQ(name_review_reason(taiwan), NameReviewReason::StandIn);
  EXPECT_EQ(name_review_reason_key(NameReviewReason::StandIn), "stand_in");
  // A form outside Taiwan's common use spells as the English name has it; only a Taiwan
  // passport's name is held to that use.
  const struct {
    const char* chinese;
    const char* mrz;
    NameReviewReason reason;
  } forms[] = {
      {"顔正靜", "P<TWNYAN<<ZHENGJING|", NameReviewReason::Uncommon},
      {"顏正靜", "P<TWNYAN<<ZHENGJING|", NameReviewReason::None},
      {"顔正靜", "", NameReviewReason::None},
  };
  for (const auto& c : forms) {
    const ResultRow row{
        {"chinese_name", c.chinese}, {"english_name", "YAN, ZHENGJING"}, {"mrz_raw", c.mrz}};
    EXPECT_EQ(name_review_reason(row), c.reason) << c.chinese << " " << c.mrz;
  }
  EXPECT_EQ(name_review_reason_key(NameReviewReason::Uncommon), "uncommon");
}

TEST(CheckNameConsistency, CountAndComparisonRules) {
  expect_verdicts({
      {nullptr, "CHEN, TA WEN", false},
      {"", "CHEN, TA WEN", false},
      {"CHEN", "LIN, A B C D", false},  // no Han characters: no verdict
      {"陳大文", "CHEN, TA WEN", false},
      {"陳大文", "LIN, TA WEN", true},     // not a spelling of 陳
      {"陳大文", "CHAN, TAI MAN", true},   // MAN (M) against 文 (W)
      {"陳大", "CHEN TAI MING", true},     // fewer characters than words
      {"陳大文", "CHEN TAI MING", false},  // no comma: nothing else to check
      // No first sound to compare, but no spelling of the character either.
      {"陳大文", "CHEN, A WEN", true},
      {"陳愛文", "CHEN, MAI WEN", true},  // 愛 (ai) has no class
      {"陳愛文", "CHEN, AI WEN", false},
      {"陳大文", "CHEN, TAIWEN", false},  // given names as one word: TAI + WEN
      // One word for two given-name characters: a spelling of the first, then the second's sound.
      {"莊怡瑋", "ZHUANG, YIWEI", false},
      {"莊怡璋", "ZHUANG, YIWEI", true},  // 璋 (zhang) misread for 瑋
      {"洪志翔", "HONG, ZHIXIANG", false},
      {"洪志用", "HONG, ZHIXIANG", true},  // 用 (yong) has no class, and spells no XIANG
      {"洪志明", "HONG, ZHIXIANG", true},  // 明 (M) misread for 翔
      {"曾翔雅", "ZENG, XIANGYA", false},
      {"陳大文", "CHEN, TAWEN", false},
      {"陳大文", "CHEN, TAMAN", true},
      {"陳大文", "", false},
      // Surname outside the table: judged by its readings.
      {"鄒美玲", "LIN, MEI-LING", true},
      {"鄒美玲", "TSOU, MEI-LING", false},
      {"鄒美玲", "LIN, MAY-LING", true},
      {"鄒美玲", "LIN, NAY-LING", true},
  });
}

TEST(ReconcileVisibleEnglishName, KeepsThePagesFormOfTheSameName) {
  const struct {
    std::optional<std::string> english, visible;
    std::optional<std::string> expected;
  } cases[] = {
      {"CHEN, TAI MING", "Chen, Tai-Ming", "Chen, Tai-Ming"},
      {"CHEN, TAI MING", "CHEN, TAI MIN", "CHEN, TAI MING"},
      {std::nullopt, "Chen, Tai-Ming", "Chen, Tai-Ming"},
      {"  ", "Chen", "Chen"},
      {"CHEN", "   ", "CHEN"},
      {"CHEN", std::nullopt, "CHEN"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ResultRow row;
    if (c.english) row["english_name"] = *c.english;
    if (c.visible) row["english_name_visible"] = *c.visible;
    reconcile_visible_english_name(row);
    EXPECT_FALSE(row.count("english_name_visible"));
    if (c.expected)
      EXPECT_EQ(row["english_name"], *c.expected);
    else
      EXPECT_FALSE(row.count("english_name"));
  }
}

TEST(ChooseChineseName, PicksTheBestScoringCandidate) {
  const std::string sep = "\x1f";
  const struct {
    std::string english, candidates, expected;
  } cases[] = {
      // 汪 is outside the surname table: 2 against 3.
      {"WANG, HSIAO MING", "汪小明" + sep + "王小明", "王小明"},
      // Equal scores: the earlier candidate stays.
      {"CHEN, MEI LING", "陳美玲" + sep + "陈美玲", "陳美玲"},
      // No candidate has as many characters as the name has words.
      {"CHEN, MEI LING", "陳美" + sep + "陳美玲玲", "recognised"},
      // No score above zero.
      {"CHEN, MEI LING", "一二三", "recognised"},
      {"CHEN MEI LING", "陳美玲", "recognised"},  // no comma
      {", MEI LING", "陳美", "recognised"},       // no surname word
      {"CHEN, MEI LING", sep + sep + "陳美玲", "陳美玲"},
      {"CHEN, MEI LING", "(陳美玲)", "(陳美玲)"},  // the whole candidate text is taken
      // The given name runs two characters together: no candidate scores, and the first one that
      // agrees with the English name is taken.
      {"WANG, ZHAOZHE", "性別" + sep + "王照哲", "王照哲"},
      {"WANG, ZHAOZHE", "王照哲" + sep + "王照", "王照哲"},
  };
  for (const auto& c : cases) {
    ResultRow row{{"english_name", c.english},
                  {"chinese_name", "recognised"},
                  {"chinese_name_candidates", c.candidates}};
    choose_chinese_name(row);
    EXPECT_EQ(row["chinese_name"], c.expected) << c.english;
    EXPECT_FALSE(row.count("chinese_name_candidates"));
  }
  ResultRow untouched{{"english_name", "CHEN, MEI LING"}, {"chinese_name", "x"}};
  choose_chinese_name(untouched);
  EXPECT_EQ(untouched, (ResultRow{{"english_name", "CHEN, MEI LING"}, {"chinese_name", "x"}}));
}

}  // namespace
}  // namespace qjv
