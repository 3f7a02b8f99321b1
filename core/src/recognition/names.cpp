/*
 * Decides whether the Chinese and English names in a result row can belong to one person, and
 * repairs the row's names before that verdict. The English name is cut at its comma into surname
 * and given words, the Chinese name is reduced to Han characters, and the two are compared by
 * position, first against a surname table, then by romanised readings and first sounds. The first
 * check that fails gives the reason. Choosing among candidate names runs the same checks on a
 * trial copy, so it needs the English name settled first, and conversion to traditional characters
 * has to follow it.
 */
#include "recognition/names.hpp"

#include <algorithm>
#include <array>

#include "recognition/name_spellings.hpp"
#include "text/pinyin.hpp"
#include "text/traditional.hpp"
#include "text/unicode.hpp"

namespace qjv {
namespace {

// The Han ranges a personal name is read from; other characters of the name are ignored.
bool is_name_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF);
}

// Dropping spaces, punctuation and Latin letters makes an index count characters alone, so that
// index k can be lined up with the k-th English word.
std::u32string han_chars(std::string_view text) {
  std::u32string out;
  for (char32_t c : unicode::to_u32(text))
    if (is_name_han(c)) out.push_back(c);
  return out;
}

// A missing column reads the same as an empty one. The result is a copy, so it outlives later
// changes to the row.
std::string get(const ResultRow& row, const std::string& key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void push_unique(std::vector<std::string>& list, std::string s) {
  if (!contains(list, s)) list.push_back(std::move(s));
}

struct SurnameGroup {
  std::u32string_view chars;
  std::array<std::string_view, 6> spellings;  // unused slots empty
};

// Simplified and traditional forms share a group; order as accepted spellings are listed.
constexpr std::array<SurnameGroup, 56> kSurnames = {{
    {U"陈陳", {"CHEN", "CHAN", "TAN"}},
    {U"李", {"LEE", "LI", "LY"}},
    {U"林", {"LIN", "LIM"}},
    {U"张張", {"CHANG", "ZHANG", "CHEONG", "TIONG"}},
    {U"王", {"WANG", "WONG", "ONG", "HENG"}},
    {U"黃黄", {"HUANG", "HWANG", "WONG", "NG", "OOI"}},
    {U"吳吴", {"WU", "NG", "GOH", "WOO"}},
    {U"刘劉", {"LIU", "LAU", "LOW"}},
    {U"蔡", {"TSAI", "CAI", "CHOY", "CHUA", "CHYE"}},
    {U"杨楊", {"YANG", "YEUNG", "YEO", "NEO"}},
    {U"許许", {"HSU", "XU", "KOH", "HEE", "HUI"}},
    {U"郑鄭", {"CHENG", "ZHENG", "TEH", "TEY", "TENG"}},
    {U"謝谢", {"HSIEH", "XIE", "SIA", "CHIA", "TSE", "SEAH"}},
    {U"郭", {"KUO", "GUO", "KWOK", "KEH", "QUEK"}},
    {U"洪", {"HUNG", "HONG", "ANG"}},
    {U"邱", {"CHIU", "QIU", "KHOO", "HEW"}},
    {U"曾", {"TSENG", "ZENG", "TSANG", "CHAN", "CHIN"}},
    {U"廖", {"LIAO", "LIEW", "LIO"}},
    {U"賴赖", {"LAI", "LYE", "LUA"}},
    {U"周", {"CHOU", "ZHOU", "CHOW", "CHEW", "CHU"}},
    {U"徐", {"HSU", "XU", "CHEE", "SEAH"}},
    {U"苏蘇", {"SU", "SOO", "SOH", "SOW"}},
    {U"叶葉", {"YEH", "YE", "YIP", "IP"}},
    {U"庄莊", {"CHUANG", "ZHUANG", "CHNG", "CHONG"}},
    {U"吕呂", {"LU", "LV", "LYU", "LOO", "LUI"}},
    {U"江", {"CHIANG", "JIANG", "KANG", "KONG"}},
    {U"何", {"HO", "HE", "HOR"}},
    {U"萧蕭", {"HSIAO", "XIAO", "SIEW", "SEOW", "SIAU"}},
    {U"罗羅", {"LO", "LUO", "LAW", "LOH", "NOR"}},
    {U"高", {"KAO", "GAO", "KOH", "KO"}},
    {U"潘", {"PAN", "POON", "PHUA"}},
    {U"朱", {"CHU", "ZHU", "GEE", "CHEW"}},
    {U"鍾钟", {"CHUNG", "ZHONG", "CHENG"}},
    {U"胡", {"HU", "WOO", "OH", "AW"}},
    {U"范", {"FAN", "FAM", "HOAM"}},
    {U"田", {"TIEN", "TIAN", "CHAN"}},
    {U"杜", {"TU", "DU", "TO", "TOH", "TOO"}},
    {U"卓", {"CHO", "ZHUO", "CHOK", "TOH"}},
    {U"汤湯", {"TANG", "TON", "TONG", "THONG"}},
    {U"梁", {"LIANG", "LEONG", "LEUNG", "NIO", "NEO"}},
    {U"孙孫", {"SUN", "SOON"}},
    {U"馬马", {"MA", "BA", "MAH"}},
    {U"宋", {"SUNG", "SONG"}},
    {U"唐", {"TANG", "TONG"}},
    {U"冯馮", {"FENG", "FUNG", "PANG"}},
    {U"董", {"TUNG", "DONG", "TANG"}},
    {U"程", {"CHENG", "ZHENG", "THIA"}},
    {U"彭", {"PENG", "PANG", "PHANG"}},
    {U"曹", {"TSAO", "CAO", "CHO", "CHAO"}},
    {U"袁", {"YUAN", "YUEN", "WAN"}},
    {U"邓鄧", {"TENG", "DENG", "TANG"}},
    {U"沈", {"SHEN", "SHUM", "SIM", "SUM"}},
    {U"简簡", {"CHIEN", "JIAN", "KAN", "KEAN"}},
    {U"卢盧", {"LU", "LOH", "LOO"}},
    {U"游", {"YU", "YOU", "YEW"}},
    {U"詹", {"CHAN", "ZHAN"}},
}};

// Null means the surname is outside the table, which callers treat as "cannot judge" and not as a
// mismatch.
const SurnameGroup* surname_group(char32_t cp) {
  for (const auto& g : kSurnames)
    if (g.chars.find(cp) != std::u32string_view::npos) return &g;
  return nullptr;
}

bool surname_accepts(char32_t cp, std::string_view word) {
  const SurnameGroup* g = surname_group(cp);
  // The empty-word test is needed because unused slots hold empty strings: 李 fills three of its
  // six, and an empty word would match the fourth.
  return g && std::find(g->spellings.begin(), g->spellings.end(), word) != g->spellings.end() &&
         !word.empty();
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Pinyin initial -> the Wade-Giles-style spellings it is written with.
std::vector<std::string> initial_variants(char32_t c) {
  // Wade-Giles tells b from p, or d from t, by an apostrophe that names usually omit, so both
  // letters of such a pair give one spelling. An empty result marks a reading without a listed
  // initial, such as one starting with y, w or a vowel.
  switch (c) {
    case U'b':
    case U'p':
      return {"p"};
    case U'c':
    case U'z':
      return {"ts"};
    case U'd':
    case U't':
      return {"t"};
    case U'f':
      return {"f"};
    case U'g':
    case U'k':
      return {"k"};
    case U'h':
      return {"h"};
    case U'j':
    case U'q':
      return {"ch", "ts"};
    case U'l':
      return {"l"};
    case U'm':
      return {"m"};
    case U'n':
      return {"n"};
    case U'r':
      return {"j"};
    case U's':
      return {"s"};
    case U'x':
      return {"hs", "s"};
    default:
      return {};
  }
}

// These are added to the final as it stands, so an entry that repeats it changes nothing. The
// initial matters for i alone: shi gains SHIH, while zi gains TSU and TSIH.
std::vector<std::string> final_alternatives(std::u32string_view fin, std::u32string_view initial) {
  if (fin == U"iong") return {"iung"};
  if (fin == U"ong") return {"ung"};
  if (fin == U"üe" || fin == U"ue") return {"ueh", "io"};
  if (fin == U"ian") return {"ien"};
  if (fin == U"ie") return {"ieh"};
  if (fin == U"uo") return {"o", "uo"};
  if (fin == U"ui") return {"ui", "uei"};
  if (fin == U"un") return {"un"};
  if (fin == U"iu") return {"iu"};
  if (fin == U"er") return {"erh"};
  if (fin == U"e") return {"e", "o", "eh"};
  if (fin == U"i") {
    if (initial == U"r" || initial == U"zh" || initial == U"ch" || initial == U"sh") return {"ih"};
    if (initial == U"z" || initial == U"c" || initial == U"s") return {"u", "ih"};
  }
  return {};
}

void romanize_reading(std::u32string_view reading, std::vector<std::string>& out) {
  if (reading.empty()) return;
  std::vector<std::string> initials;
  std::u32string_view initial;
  // Two-letter initials go first, or zhang would be taken as z plus hang and spelled TSHANG. The
  // length test leaves at least one letter for the final.
  if (reading.size() > 2 && (reading.starts_with(U"zh") || reading.starts_with(U"ch"))) {
    initials = {"ch"};
    initial = reading.substr(0, 2);
  } else if (reading.size() > 2 && reading.starts_with(U"sh")) {
    initials = {"sh"};
    initial = reading.substr(0, 2);
  } else if (auto v = initial_variants(reading[0]); !v.empty()) {
    initials = std::move(v);
    initial = reading.substr(0, 1);
  } else {
    // One empty prefix keeps the product below from being empty, so wang still yields WANG.
    initials = {""};
  }
  const std::u32string_view fin = reading.substr(initial.size());
  // The spelled copy folds ü to u, while fin keeps it, because the lookup of alternatives tells üe
  // apart.
  std::u32string base(fin);
  for (char32_t& c : base)
    if (c == U'ü' || c == U'v') c = U'u';
  std::vector<std::string> finals{unicode::to_utf8(base)};
  for (auto& alt : final_alternatives(fin, initial))
    push_unique(finals, std::move(alt));
  // The count is fixed beforehand because the loop appends to the list it reads. This step gives
  // ye, which has no alternatives of its own, the spelling YEH.
  for (size_t i = 0, n = finals.size(); i < n; ++i)
    if (finals[i].ends_with('e')) push_unique(finals, finals[i] + "h");
  for (const auto& ini : initials)
    for (const auto& f : finals)
      push_unique(out, ascii_upper(ini + f));
}

struct SplitName {
  bool has_comma = false;
  std::vector<std::string> surname;
  std::vector<std::string> given;
};

// Without a comma both lists stay empty, since nothing shows where the surname ends. "WANG,
// YI-WEI" gives WANG and then YI, WEI; a second comma merely separates words.
SplitName split_at_comma(std::string_view name) {
  SplitName s;
  const size_t comma = name.find(',');
  if (comma == std::string_view::npos) return s;
  s.has_comma = true;
  s.surname = split_name_words(name.substr(0, comma));
  s.given = split_name_words(name.substr(comma + 1));
  return s;
}

// Readings without a class, such as yi, are skipped, so an empty list means that the first sound
// cannot be judged.
std::vector<char> reading_classes(char32_t cp) {
  std::vector<char> out;
  for (const auto& r : hanzi_pinyin_readings(cp))
    if (auto c = initial_consonant_class(r)) out.push_back(*c);
  return out;
}

// Characters the text models read for a frequent name character that their dictionary lacks,
// the two sharing one Simplified form (Unihan's kTraditionalVariant), so that no spelling tells
// them apart: on a Taiwan passport 鐘 is more often 鍾, and 杰 may be 傑.
bool is_stand_in(char32_t c) {
  return c == U'鐘' || c == U'杰';
}

// The issuing state as the normalised first MRZ line gives it.
bool is_taiwan_passport(const ResultRow& row) {
  const std::string mrz = get(row, col::MRZ_RAW);
  // The state fills positions 2 to 4, as in P<TWN. The length test also keeps compare from
  // throwing on a line shorter than its start position.
  return mrz.size() >= 5 && mrz.compare(2, 3, "TWN") == 0;
}

// The order of the checks decides which reason is reported when several would fail. A name without
// Han characters gives None, and an English name without a comma gets no further than the script
// and count checks.
NameReviewReason disagreement(const ResultRow& row) {
  const std::u32string chars = han_chars(get(row, col::CHINESE_NAME));
  if (is_taiwan_passport(row) && std::any_of(chars.begin(), chars.end(), is_simplified_only))
    return NameReviewReason::Simplified;
  const std::string english = get(row, col::ENGLISH_NAME);
  // A romanised word stands for at least one character, so 王明 cannot be WANG, MING HUA: two
  // characters against three words. More characters than words is fine, because given names are
  // often run together.
  if (!chars.empty() && chars.size() < split_name_words(english).size()) {
    return NameReviewReason::FewerCharacters;
  }

  const SplitName name = split_at_comma(english);
  if (!name.has_comma) return NameReviewReason::None;
  const auto& s = name.surname;
  const auto& g = name.given;
  // True when there is one word to a character: 王小明 fits WANG, XIAO MING (3 = 1 + 2) but not WANG,
  // XIAOMING. The comparisons by position of given names depend on it, also to stay within chars.
  const bool counts_line_up = chars.size() == s.size() + g.size();

  if (!s.empty() && chars.size() >= s.size()) {
    // Romanisation may judge a surname outside the table only when every given name matched.
    const bool given_all_romanize = [&] {
      if (g.empty() || s.size() >= chars.size() || !counts_line_up) return false;
      for (size_t i = 0; i < g.size(); ++i)
        if (!contains(hanzi_to_romanized(chars[s.size() + i]), g[i])) return false;
      return true;
    }();
    for (size_t k = 0; k < s.size(); ++k) {
      // For a surname in the table its list alone decides; the readings are not consulted here.
      if (surname_group(chars[k])) {
        if (!surname_accepts(chars[k], s[k])) return NameReviewReason::Surname;
      } else if (given_all_romanize) {
        const auto syllables = hanzi_to_romanized(chars[k]);
        // No syllables means the character has no known reading, which is no evidence against the
        // word.
        if (!syllables.empty() && !contains(syllables, s[k])) return NameReviewReason::Surname;
      }
    }
  }

  if (!s.empty() && !g.empty() && counts_line_up) {
    for (size_t i = 0; i < g.size(); ++i) {
      const auto cls = initial_consonant_class(g[i]);
      if (!cls) continue;
      const auto classes = reading_classes(chars[s.size() + i]);
      // One reading with the same first sound is enough, so a character with several readings
      // fails only when none of its classes fits.
      if (!classes.empty() && std::find(classes.begin(), classes.end(), *cls) == classes.end())
        return NameReviewReason::GivenName;
    }
  }
  // The comparisons above pass a misread character whose reading shares the first sound (深 for
  // 傑 against CHIEH) and leave many names unjudged; each character must also spell its syllable.
  if (!chars.empty() && !s.empty() && !g.empty())
    if (auto r = spelling_disagreement(chars, s, g); r != NameReviewReason::None) return r;
  // Tested after the spelling, so a character that also sounds wrong is reported as a surname or
  // given-name mismatch instead.
  if (is_taiwan_passport(row) && std::any_of(chars.begin(), chars.end(), is_stand_in))
    return NameReviewReason::StandIn;
  // Taiwan registers names in the characters of its common use: a Japanese form the models read
  // (顔 for 顏), spelt as the English name has it, is still a wrong name.
  if (is_taiwan_passport(row) && std::any_of(chars.begin(), chars.end(), is_uncommon_in_taiwan))
    return NameReviewReason::Uncommon;
  return NameReviewReason::None;
}

bool is_blank(std::string_view s) {
  return unicode::trim(s).empty();
}

}  // namespace

// Merges the spellings of all readings, upper-cased and without duplicates. They compare directly
// with the words of split_name_words, which are upper-cased too.
std::vector<std::string> hanzi_to_romanized(char32_t cp) {
  std::vector<std::string> out;
  for (const auto& r : hanzi_pinyin_readings(cp))
    romanize_reading(unicode::to_u32(r), out);
  return out;
}

std::optional<std::vector<std::string>> surname_variants(char32_t cp) {
  const SurnameGroup* g = surname_group(cp);
  if (!g) return std::nullopt;
  std::vector<std::string> out;
  for (auto s : g->spellings)
    if (!s.empty()) out.emplace_back(s);
  return out;
}

// Groups initials that different romanisations write differently, so that ZHANG and CHANG, or XU
// and HSU, fall into one class. It serves both Pinyin readings and words of the English name.
std::optional<char> initial_consonant_class(std::string_view text) {
  const std::u32string t = unicode::to_u32(ascii_upper(unicode::trim(text)));
  if (t.empty()) return std::nullopt;
  // HS, TS and TZ have to be caught before the single letters, which would put HSU under H and
  // TSAI under T.
  if (t.size() > 1) {
    const std::u32string_view head(t.data(), 2);
    // TZ is Wade-Giles for the same sound as TS (TZU for 子).
    if (head == U"HS" || head == U"SH" || head == U"CH" || head == U"TS" || head == U"TZ" ||
        head == U"ZH")
      return 'S';
  }
  switch (t[0]) {
    case U'B':
    case U'P':
      return 'P';
    case U'C':
    case U'J':
    case U'Q':
    // R belongs here because Wade-Giles writes that sound as J, as in JUNG for rong.
    case U'R':
    case U'S':
    case U'X':
    case U'Z':
      return 'S';
    case U'D':
    case U'T':
      return 'T';
    case U'G':
    case U'K':
      return 'K';
    case U'F':
    case U'H':
    case U'L':
    case U'M':
    case U'N':
    case U'W':
      return static_cast<char>(t[0]);
    // Vowels and Y get no class: yi may be spelled YI or I, so the first letter proves nothing.
    default:
      return std::nullopt;
  }
}

std::vector<std::string> split_name_words(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      cur.push_back(c);
    } else if (!cur.empty()) {
      words.push_back(ascii_upper(std::move(cur)));
      // A moved-from string has unspecified contents, so it must be cleared before the next word
      // is collected.
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(ascii_upper(std::move(cur)));
  return words;
}

// Runs of commas, hyphens, dots and white space become one space, so "Wang, Xiao-Ming" and "WANG
// XIAO MING" share a key. XIAOMING in one word still differs from XIAO MING.
std::string name_compare_key(std::string_view text) {
  std::u32string upper = unicode::to_u32(unicode::to_upper(text));
  std::string out;
  std::u32string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += unicode::to_utf8(word);
    word.clear();
  };
  for (char32_t c : upper) {
    if (c == U',' || c == U'-' || c == U'.' || unicode::is_white_space(c))
      flush();
    else
      word.push_back(c);
  }
  flush();
  return out;
}

// Judges the row as it stands: a Taiwan name not yet converted to traditional characters can come
// out as Simplified.
NameReviewReason name_review_reason(const ResultRow& row) {
  return disagreement(row);
}

std::string_view name_review_reason_key(NameReviewReason reason) {
  switch (reason) {
    case NameReviewReason::FewerCharacters:
      return "count";
    case NameReviewReason::Surname:
      return "surname";
    case NameReviewReason::GivenName:
      return "given";
    case NameReviewReason::Simplified:
      return "simplified";
    case NameReviewReason::StandIn:
      return "stand_in";
    case NameReviewReason::Uncommon:
      return "uncommon";
    case NameReviewReason::None:
      break;
  }
  return "";
}

// The flag is either "1" or absent. Erasing it on agreement clears an earlier verdict, so the
// check can be repeated after the names change.
void check_name_consistency(ResultRow& row) {
  if (disagreement(row) != NameReviewReason::None)
    row.insert_or_assign(col::NAME_REVIEW, std::string(1, '1'));
  else
    row.erase(col::NAME_REVIEW);
}

// Takes the temporary column out of the row whatever the outcome. The visible name replaces the
// current one when that is blank or differs merely in case and separators, which can bring back a
// lost comma; a truly different name is discarded.
void reconcile_visible_english_name(ResultRow& row) {
  auto it = row.find("english_name_visible");
  if (it == row.end()) return;
  std::string visible = std::move(it->second);
  row.erase(it);
  const std::string current = get(row, col::ENGLISH_NAME);
  if (is_blank(current) ||
      (!is_blank(visible) && name_compare_key(visible) == name_compare_key(current)))
    row[col::ENGLISH_NAME] = std::move(visible);
}

// Recognises the passport by its MRZ, so that column must already be filled.
void write_taiwan_name_in_traditional(ResultRow& row) {
  const auto it = row.find(col::CHINESE_NAME);
  if (it == row.end() || !is_taiwan_passport(row)) return;
  it->second = to_taiwan_traditional(it->second).text;
}

void choose_chinese_name(ResultRow& row) {
  auto it = row.find("chinese_name_candidates");
  if (it == row.end()) return;
  const std::string all = std::move(it->second);
  row.erase(it);

  std::vector<std::string> candidates;
  for (size_t start = 0;;) {
    const size_t sep = all.find('\x1f', start);
    // For the last piece sep is npos, and substr cuts the oversized length at the end of the
    // string.
    candidates.push_back(all.substr(start, sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  const SplitName name = split_at_comma(get(row, col::ENGLISH_NAME));
  if (!name.has_comma || name.surname.empty()) return;
  const auto& s = name.surname;
  const auto& g = name.given;

  const std::string* best = nullptr;
  size_t best_score = 0;
  for (const auto& cand : candidates) {
    const std::u32string chars = han_chars(cand);
    // Besides skipping names that cannot be compared word by word, this keeps the indexes below
    // within chars.
    if (chars.size() != s.size() + g.size()) continue;
    size_t score = 0;
    for (size_t k = 0; k < s.size(); ++k)
      if (surname_accepts(chars[k], s[k])) ++score;
    for (size_t i = 0; i < g.size(); ++i)
      if (contains(hanzi_to_romanized(chars[s.size() + i]), g[i])) ++score;
    // Strictly greater, so a tie keeps the earlier candidate and one that scores zero is not
    // chosen.
    if (score > best_score) {
      best = &cand;
      best_score = score;
    }
  }
  if (best) row[col::CHINESE_NAME] = *best;

  // A name that disagrees with the English name gives way to the first candidate that agrees: a
  // label read as a name (性別) before 王照哲, whose given name WANG, ZHAOZHE runs together and so
  // scores nothing above.
  const auto agrees = [&](const std::string& name) {
    // The trial is converted first, so a simplified candidate on a Taiwan passport is not refused
    // for its script. The row itself receives the candidate unconverted.
    ResultRow trial = row;
    trial[col::CHINESE_NAME] = name;
    write_taiwan_name_in_traditional(trial);
    return disagreement(trial) == NameReviewReason::None;
  };
  const auto current = row.find(col::CHINESE_NAME);
  // The test for Han characters is needed because a name without them counts as agreeing. The name
  // tested may be the one the scoring has just written; if no candidate agrees either, it stays.
  if (current != row.end() && !han_chars(current->second).empty() && agrees(current->second))
    return;
  for (const auto& cand : candidates) {
    if (!han_chars(cand).empty() && agrees(cand)) {
      row[col::CHINESE_NAME] = cand;
      return;
    }
  }
}

}  // namespace qjv
