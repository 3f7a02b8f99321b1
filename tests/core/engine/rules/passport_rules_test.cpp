#include "engine/rules/passport_rules.hpp"

#include <gtest/gtest.h>

#include "core/recognition/td3_support.hpp"
#include "recognition/result_mapping.hpp"

namespace qjv::rules {
namespace {

const std::string kMrz1 = "P<TWNCHEN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<";
const std::string kMrz2 = "3123456782TWN8503153F2903141A223456789<<<<06";

std::optional<std::string> field(const EngineResult& r, const std::string& key) {
  const auto it = r.fields.find(key);
  if (it == r.fields.end()) return std::nullopt;
  return it->second;
}

// What the recogniser returns for a Taiwan passport data page: bilingual labels as separate
// boxes, the MRZ read with spaces and a filler run read as "K"s, U+3000 around some boxes.
const Lines kDataPage = {
    "中華民國",
    "REPUBLIC OF CHINA",
    "護照",
    "PASSPORT",
    "型式/Type",
    "國碼/Code",
    "護照號碼/Passport No.",
    "P",
    "TWN",
    "312345678",
    "姓名/Name",
    "CHEN, MEI-LING",
    "國籍/Nationality",
    "中華民國\u3000REPUBLIC OF CHINA",
    "出生日期/Date of birth",
    "15 MAR 1985",
    "性別/Sex",
    "F",
    "發照日期/Date of issue",
    "效期截止日期/Date of expiry",
    "14 MAR 2029",
    "持照人簽名/Signature of bearer",
    "\u3000陳美玲 ",
    "P<TWNCHEN<<MEI<LING<<<<<<<KKK<<<<<<<<<<<<<<<",
    "3123456782 TWN 8503153 F2903141 A223456789<<<<06",
};

TEST(PassportRules, DataPage) {
  const EngineResult r = apply_passport_rules(kDataPage);
  EXPECT_EQ(r.doc_type, DocType::Passport);
  EXPECT_EQ(field(r, "chinese_name"), "陳美玲");
  EXPECT_EQ(field(r, "chinese_name_candidates"), "陳美玲");
  EXPECT_EQ(field(r, "english_name_visible"), "CHEN, MEI-LING");
  ASSERT_TRUE(r.mrz_lines);
  EXPECT_EQ(r.mrz_lines->first, "P<TWNCHEN<<MEI<LING<<<<<<<KKK<<<<<<<<<<<<<<<");
  EXPECT_EQ(r.mrz_lines->second, kMrz2);
}

TEST(PassportRules, SignatureMarker) {
  EXPECT_EQ(find_signature_marker(kDataPage), 21u);
  EXPECT_EQ(find_signature_marker({"簽名", "x", "signature of bearer", ""}), 2u);
  EXPECT_EQ(find_signature_marker({"Bearer's", "簽名"}), 1u);
  EXPECT_EQ(find_signature_marker({"持照人", "Ｓｉｇｎａｔｕｒｅ"}), 0u);
  EXPECT_EQ(find_signature_marker({"王小明"}), std::nullopt);
}

TEST(PassportRules, NameCandidates) {
  struct Case {
    std::string name;
    Lines lines;
    std::optional<std::string> chinese, candidates;
  };
  const std::vector<Case> cases = {
      {"below the marker only",
       {"王大同", "簽名", "陳美玲", "林小華"},
       "陳美玲",
       "陳美玲\x1F林小華"},
      {"falls back to all lines when nothing lies below the marker",
       {"王大同", "林小華", "持照人簽名", "3123456782TWN"},
       "王大同",
       "王大同\x1F林小華"},
      {"no marker: all lines", {"陳美玲", "PASSPORT", "林小華"}, "陳美玲", "陳美玲\x1F林小華"},
      {"stop words and lengths",
       {"簽名", "國籍", "護照", "外交部", "出生地", "司馬長風雲", "王", "中華民國", "李四"},
       "李四",
       "李四"},
      // A name read as two boxes loses the one-character part.
      {"name split over two boxes", {"簽名", "陳", "美玲"}, "美玲", "美玲"},
      {"none", {"PASSPORT", "CHEN, MEI LING"}, std::nullopt, std::nullopt},
      {"the label 姓名 beside the name", {"姓名", "陳美玲", "簽名"}, "陳美玲", "陳美玲"},
      {"the label 性別 on its own line", {"陳美玲", "性別", "女", "性别"}, "陳美玲", "陳美玲"},
      // The models' misreads of 護照號碼 and of the heading keep a character of the label.
      {"misread labels",
       {"接照號碼", "复照", "摄照就码", "中华民国", "代码", "楊偉欣"},
       "楊偉欣",
       "楊偉欣"},
      // A line holding 照 or 碼 is a candidate only next to the Latin name, and never the first
      // choice: the mapping weighs it against the English name.
      {"照 in the name, below the Latin name",
       {"護照號碼/Passport No.", "姓名/Name", "LIN, CHAO-HSIUNG", "林照雄", "國籍/Nationality"},
       std::nullopt,
       "林照雄"},
      {"照 in the name, beside its label above the Latin name",
       {"接照號碼", "356432355", "姓名", "林照雄", "Name", "LIN, CHAO-HSIUNG", "出生日期"},
       std::nullopt,
       "林照雄"},
      {"a misread label away from the Latin name",
       {"复照", "312345678", "姓名", "Name", "LIN, MING", "林明", "發照日期", "接照"},
       "林明",
       "林明"},
  };
  for (const Case& c : cases) {
    const EngineResult r = apply_passport_rules(c.lines);
    EXPECT_EQ(field(r, "chinese_name"), c.chinese) << c.name;
    EXPECT_EQ(field(r, "chinese_name_candidates"), c.candidates) << c.name;
  }
}

// 林照雄 holds the last character of 護照: the page's lines and the mapping read it through the
// English name, and a misread label beside the Latin name never becomes a name unflagged.
TEST(PassportRules, ANameHoldingALabelsLastCharacterIsRead) {
  test::Td3 d;
  d.surname = "LIN";
  d.given = "CHAO HSIUNG";
  const struct {
    Lines lines;
    const char* name;
    const char* review;
  } cases[] = {
      {{"姓名/Name", "LIN, CHAO-HSIUNG", "林照雄", "國籍/Nationality"}, "林照雄", "<absent>"},
      {{"接照號碼", "姓名", "林照雄", "Name", "LIN, CHAO-HSIUNG"}, "林照雄", "<absent>"},
      {{"姓名/Name", "LIN, CHAO-HSIUNG", "接照號碼"}, "<absent>", "<absent>"},
      {{"姓名/Name", "LIN, CHAO-HSIUNG", "接照號"}, "接照號", "1"},
  };
  for (const auto& c : cases) {
    const EngineResult r = apply_passport_rules(c.lines);
    const ResultRow row =
        map_result_to_row(DocType::Passport, r.fields,
                          MrzLines{test::td3_line1(d), test::td3_line2(d)}, "a.jpg", "20260615");
    const auto get = [&](const char* key) {
      const auto it = row.find(key);
      return it == row.end() ? std::string("<absent>") : it->second;
    };
    EXPECT_EQ(get("chinese_name"), c.name) << c.lines.back();
    EXPECT_EQ(get("name_review"), c.review) << c.lines.back();
  }
}

// A Republic of China page prints its names in Traditional characters; the heading tells it when
// the MRZ is unreadable. Characters with several Traditional forms stay as read.
TEST(PassportRules, NamesOnARepublicOfChinaPageInTraditional) {
  struct Case {
    Lines lines;
    std::optional<std::string> chinese, candidates;
  };
  const std::vector<Case> cases = {
      {{"REPUBLICOF CHINA PASSPORT", "张偉嘉", "郭彦英"}, "張偉嘉", "張偉嘉\x1F郭彥英"},
      {{"中华民国", "郭彦英"}, "郭彥英", "郭彥英"},
      {{"中華民國", "钟怡志"}, "钟怡志", "钟怡志"},  // 鍾 or 鐘
      {{"PEOPLE'S REPUBLIC OF CHINA", "张伟"}, "张伟", "张伟"},
      {{"中华人民共和国", "张伟"}, "张伟", "张伟"},
      {{"PASSPORT", "张伟"}, "张伟", "张伟"},
  };
  for (const Case& c : cases) {
    const EngineResult r = apply_passport_rules(c.lines);
    EXPECT_EQ(field(r, "chinese_name"), c.chinese) << c.lines.front();
    EXPECT_EQ(field(r, "chinese_name_candidates"), c.candidates) << c.lines.front();
  }
}

TEST(PassportRules, LatinName) {
  struct Case {
    Lines lines;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {{"CHEN,MEI LING"}, "CHEN, MEI LING"},
      {{"CHEN. MEI, LING"}, "CHEN, MEI, LING"},
      {{"CHEN MEI LING"}, std::nullopt},     // no comma
      {{"CHEN, MEI LING 2"}, std::nullopt},  // digits
      {{"Chen, Mei Ling"}, std::nullopt},    // lower case
      {{"CHEN，MEI LING"}, std::nullopt},    // full-width comma
      {{"A,B"}, std::nullopt},               // too short
      {{"AB, "}, std::nullopt},              // two letters
      {{"LI,BO"}, "LI, BO"},
      {{"O·NEIL, SEAN"}, "O·NEIL, SEAN"},
      {{"PASSPORT", "CHEN, MEI LING", "LIN, XIAO HUA"}, "CHEN, MEI LING"},  // first only
  };
  for (const Case& c : cases)
    EXPECT_EQ(field(apply_passport_rules(c.lines), "english_name_visible"), c.name)
        << c.lines.front();
}

TEST(PassportRules, MrzLines) {
  struct Case {
    std::string name;
    Lines lines;
    std::optional<std::pair<std::string, std::string>> mrz;
  };
  const std::string fillers(44, '<');
  const std::vector<Case> cases = {
      {"pair", {"PASSPORT", kMrz1, kMrz2}, std::make_pair(kMrz1, kMrz2)},
      {"three lines: the last two", {kMrz2, kMrz1, kMrz2}, std::make_pair(kMrz1, kMrz2)},
      {"lower case and guillemets",
       {"p<twnchen«mei<ling<<<<<<<<<<<<<<<<<<<<<<<<<<",
        " 3123456782twn8503153f2903141a223456789<<<<06 "},
       std::make_pair(std::string("P<TWNCHENMEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<<"), kMrz2)},
      {"lone data line, short name line found by P<",
       {"P<TWNCHEN<<MEI", "x", kMrz2},
       std::make_pair(std::string("P<TWNCHEN<<MEI"), kMrz2)},
      {"lone line starting with P< pairs with itself", {kMrz1}, std::make_pair(kMrz1, kMrz1)},
      {"lone data line, no name line", {"PASSPORT", kMrz2}, std::make_pair(fillers, kMrz2)},
      {"none", {"PASSPORT", "3123456782TWN"}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(apply_passport_rules(c.lines).mrz_lines, c.mrz) << c.name;
}

TEST(PassportRules, PermitTextGivesNoPassportFields) {
  const EngineResult r =
      apply_passport_rules({"台灣居民來往大陸通行證", "姓名", "性别", "1990.01.12", "12345678"});
  EXPECT_EQ(r.doc_type, DocType::Passport);
  EXPECT_FALSE(r.mrz_lines);
  // The labels 姓名 and 性別 (printed on passport pages too) are never the holder's name.
  EXPECT_EQ(field(r, "chinese_name"), std::nullopt);
  EXPECT_EQ(field(r, "english_name_visible"), std::nullopt);
}

}  // namespace
}  // namespace qjv::rules
