/*
 * Checks how permit fields are picked out of loose text lines, where labels and values may sit in
 * separate boxes or share one. Fields are found by the shape of a value and its position among the
 * other lines, so the tests vary both. One test runs a whole card and compares the full map, and
 * the rest isolate the date, name, sex, number, count and place rules. A field that isn't found
 * has no key in the map.
 */
#include "engine/rules/permit_rules.hpp"

#include <gtest/gtest.h>

namespace qjv::rules {
namespace {

using Fields = std::unordered_map<std::string, std::string>;

// Returns nullopt for a missing key, so a test can tell an absent field from one stored as an
// empty string.
std::optional<std::string> get(const Fields& f, const std::string& key) {
  const auto it = f.find(key);
  if (it == f.end()) return std::nullopt;
  return it->second;
}

// A permit card as the recogniser returns it: labels and values in separate boxes, some
// values run together with their label, full-width colon, U+3000 padding.
const Lines kCard = {
    "台湾居民来往大陆通行证",
    "姓名",
    "王小明",
    "WANG, XIAOMING",
    "出生日期",
    "1990.01.12",
    "性别",
    "男",
    "有效期限",
    "2019.05.01-2029.05.01",
    "签发机关",
    "公安部出入境管理局",
    "签发地点：北京",
    "签发次数",
    "\u300005 ",
    "证件号码",
    "12345678",
};

TEST(PermitRules, Card) {
  const Fields f = apply_permit_rules(kCard);
  const Fields expected = {
      {"english_name", "WANG, XIAOMING"},
      {"chinese_name", "王小明"},
      {"sex", "男"},
      {"date_of_birth", "19900112"},
      {"taibaozheng_valid_from", "20190501"},
      {"taibaozheng_valid_until", "20290501"},
      {"taibaozheng_number", "12345678"},
      {"taibaozheng_issue_count", "05"},
      {"taibaozheng_issuing_place", "北京"},
  };
  // Comparing whole maps also catches extra keys, such as a label or the issuing authority taken
  // for a value.
  EXPECT_EQ(f, expected);
}

TEST(PermitRules, EmptyAndUnrelatedText) {
  EXPECT_TRUE(apply_permit_rules({}).empty());
  // 中華民國護照 is all ideographs but too long for a name, and "Republic" has no separator that would
  // make it a Latin name.
  EXPECT_TRUE(apply_permit_rules({"PASSPORT", "Republic", "中華民國護照"}).empty());
}

TEST(PermitRules, DateTokens) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  // A token is a four-digit year starting 19 or 20, then month and day, with optional separators
  // between the parts. The year itself can't be split, so "19 90 01 12" gives nothing. A match may
  // start inside a digit run: "22019.05.01" skips its first 2 and yields 20190501, while
  // "201905011990" leaves 1990 over, too short for a second token.
  const std::vector<Case> cases = {
      {"1990.01.12", {"19900112"}},
      {"2019.05.01-2029.05.01", {"20190501", "20290501"}},
      {"2019 05 01 - 2029 05 01", {"20190501", "20290501"}},
      {"2019/05/01\u30002029/05/01", {"20190501", "20290501"}},
      {"有效期限2019.05.01至2029.05.01", {"20190501", "20290501"}},
      {"2019年05月01日", {}},
      {"2019.13.45", {"20191345"}},  // not checked as a calendar date
      {"2019.05.0", {}},
      {"201905011990", {"20190501"}},
      {"22019.05.01", {"20190501"}},
      {"19 90 01 12", {}},
      {"1890.01.12", {}},
      {"０１２３", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(date_tokens(c.line), c.tokens) << c.line;
}

TEST(PermitRules, Dates) {
  struct Case {
    std::string name;
    Lines lines;
    std::optional<std::string> from, until, birth;
  };
  // A line with two or more tokens gives the validity period, and a line with one is a candidate
  // birth date. Validity has to be settled first: in the third row 2019.05.01 comes before the
  // pair, yet it is rejected because it equals the start, and 1990.01.12 is taken instead.
  const std::vector<Case> cases = {
      {"birth alone", {"1990.01.12"}, std::nullopt, std::nullopt, "19900112"},
      {"first single date without a pair",
       {"1990.01.12", "1991.02.03"},
       std::nullopt,
       std::nullopt,
       "19900112"},
      {"a single date equal to the validity start is not the birth date",
       {"2019.05.01", "2019.05.01-2029.05.01", "1990.01.12"},
       "20190501",
       "20290501",
       "19900112"},
      {"only validity dates",
       {"2029.05.01", "2019.05.01 2029.05.01"},
       "20190501",
       "20290501",
       std::nullopt},
      {"the last validity line wins",
       {"2009.05.01-2019.05.01", "2019.05.01-2029.05.01"},
       "20190501",
       "20290501",
       std::nullopt},
      {"three tokens: the first two",
       {"2019.05.01 2029.05.01 2030.01.01"},
       "20190501",
       "20290501",
       std::nullopt},
      {"Chinese date signs break the digits",
       {"2019年05月01日"},
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const Fields f = apply_permit_rules(c.lines);
    EXPECT_EQ(get(f, "taibaozheng_valid_from"), c.from) << c.name;
    EXPECT_EQ(get(f, "taibaozheng_valid_until"), c.until) << c.name;
    EXPECT_EQ(get(f, "date_of_birth"), c.birth) << c.name;
  }
}

TEST(PermitRules, Names) {
  struct Case {
    std::string name;
    Lines lines;
    std::optional<std::string> chinese, english;
  };
  // The Latin line anchors the search for the Chinese name. With 林小華, 王小明, then WANG, XIAOMING,
  // the search upwards meets 王小明 first. Lines below count only if none above qualifies, and
  // without an anchor the first name line wins. Labels and provinces have the shape of a name, so
  // they must be excluded by their text.
  const std::vector<Case> cases = {
      {"nearest name line above the Latin line",
       {"林小華", "王小明", "WANG, XIAOMING", "陳美玲"},
       "王小明",
       "WANG, XIAOMING"},
      {"below the Latin line only when none is above",
       {"WANG-XIAOMING", "王小明", "陳美玲"},
       "王小明",
       "WANG-XIAOMING"},
      {"no Latin line: the first", {"台灣居民", "王小明", "陳美玲"}, "王小明", std::nullopt},
      {"the label 姓名 beside the name is not the name",
       {"台湾居民来往大陆通行证", "姓名", "张伟", "ZHANG, WEI"},
       "张伟",
       "ZHANG, WEI"},
      {"labels and provinces are not names",
       {"廣東", "居民", "性別", "王", "簽發地點", "黑龍江"},
       std::nullopt,
       std::nullopt},
      {"a Latin line needs a comma, hyphen or full stop",
       {"王小明", "WANG XIAOMING"},
       "王小明",
       std::nullopt},
      {"full stop", {"WANG.XIAOMING"}, std::nullopt, "WANG, XIAOMING"},
      {"three characters suffice", {"A-B"}, std::nullopt, "A-B"},
      {"digits spoil a Latin line", {"WANG, XIAOMING 1"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Fields f = apply_permit_rules(c.lines);
    EXPECT_EQ(get(f, "chinese_name"), c.chinese) << c.name;
    EXPECT_EQ(get(f, "english_name"), c.english) << c.name;
  }
}

TEST(PermitRules, SexNumberCountPlace) {
  struct Case {
    std::string name;
    Lines lines;
    // Each row checks this one key, so other fields that the same lines yield go unnoticed.
    std::string key;
    std::optional<std::string> value;
  };
  // A permit number is a run of exactly eight digits that doesn't start like a year, which keeps
  // 20190501 from being taken for one. The count needs a line of one or two digits and nothing
  // else, so 123 is passed over for 05. For the place, line order comes first and table order
  // decides within a line: "北京 广东" gives 广东, but 福建省 on an earlier line beats 北京.
  const std::vector<Case> cases = {
      {"sex", {"性别 男", " 女 "}, "sex", "女"},
      {"sex needs the character alone", {"男性"}, "sex", std::nullopt},
      {"number", {"20190501", "NO.12345678"}, "taibaozheng_number", "12345678"},
      {"nine digits are no number", {"123456789"}, "taibaozheng_number", std::nullopt},
      {"a run starting 19 is no number",
       {"19345678", "87654321"},
       "taibaozheng_number",
       "87654321"},
      {"number beside a date", {"1990.01.12 號碼 02345678"}, "taibaozheng_number", "02345678"},
      {"count", {"123", "05"}, "taibaozheng_issue_count", "05"},
      {"count of one digit", {"\u30003"}, "taibaozheng_issue_count", "3"},
      {"count needs digits only", {"5次"}, "taibaozheng_issue_count", std::nullopt},
      {"place", {"北京市公安局"}, "taibaozheng_issuing_place", "北京"},
      {"place in table order", {"北京 广东"}, "taibaozheng_issuing_place", "广东"},
      {"first line with a place", {"福建省", "北京"}, "taibaozheng_issuing_place", "福建"},
      {"place", {"內蒙古"}, "taibaozheng_issuing_place", "內蒙古"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(get(apply_permit_rules(c.lines), c.key), c.value) << c.name;
}

}  // namespace
}  // namespace qjv::rules
