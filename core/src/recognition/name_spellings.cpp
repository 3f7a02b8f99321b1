#include "recognition/name_spellings.hpp"

#include <algorithm>
#include <string_view>

#include "text/pinyin.hpp"
#include "text/unicode.hpp"

namespace qjv {
namespace {

// A word may run together the syllables of this many characters (a given name of three, a
// compound surname of two).
constexpr size_t kMostCharactersPerWord = 3;

void add(std::vector<std::string>& out, std::string_view spelling) {
  std::string s;
  for (char c : spelling)
    s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  return out.append(s.substr(start));
}

struct Syllable {
  std::string initial;  // "", a consonant, or zh, ch, sh
  std::string final;
};

Syllable split_syllable(const std::string& reading) {
  if (reading.size() > 2 &&
      (reading.starts_with("zh") || reading.starts_with("ch") || reading.starts_with("sh")))
    return {reading.substr(0, 2), reading.substr(2)};
  if (std::string_view("bpmfdtnlgkhjqxrzcs").find(reading[0]) != std::string_view::npos)
    return {reading.substr(0, 1), reading.substr(1)};
  return {"", reading};
}

bool is_one_of(const std::string& s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Tongyong Pinyin, used on Taiwan documents from 2002 to 2008 (JHIH for zhi, SYU for xu).
std::string tongyong(const std::string& reading) {
  const Syllable s = split_syllable(reading);
  std::string initial = s.initial == "zh"  ? "jh"
                        : s.initial == "q" ? "c"
                        : s.initial == "x" ? "s"
                                           : s.initial;
  std::string fin = s.final;
  if (fin == "i" && is_one_of(s.initial, {"zh", "ch", "sh", "r", "z", "c", "s"})) fin = "ih";
  if (is_one_of(s.initial, {"j", "q", "x"})) {
    if (fin == "iong")
      fin = "yong";
    else if (fin.starts_with("u"))
      fin = "yu" + fin.substr(1);
  }
  if (fin == "iu") fin = "iou";
  if (fin == "ui") fin = "uei";
  if (fin == "eng" && is_one_of(s.initial, {"b", "p", "m", "f"})) fin = "ong";
  if (fin == "weng") fin = "wong";
  if (fin == "wen") fin = "wun";
  return initial + replace_all(fin, "ü", "yu");
}

// Wade-Giles spellings that hanzi_to_romanized does not give.
void add_wade_giles_forms(const std::string& reading, std::vector<std::string>& out) {
  static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
      {"yi", "i"},   {"yan", "yen"}, {"you", "yu"}, {"yong", "yung"}, {"zi", "tzu"},
      {"ci", "tzu"}, {"si", "ssu"},  {"si", "szu"}, {"ye", "yeh"},    {"yue", "yueh"}};
  for (const auto& [pinyin, wade_giles] : kForms)
    if (reading == pinyin) add(out, wade_giles);
}

// Whether `word` is the spellings of chars[from, to) run together; `table`: a lone surname
// character, which may also take its table spelling.
bool word_spells(std::string_view word, const std::u32string& chars, size_t from, size_t to,
                 bool table) {
  if (from == to) return word.empty();
  std::vector<std::string> spellings = name_spellings(chars[from]);
  if (spellings.empty()) {
    // Without a reading the character may be any piece that leaves the rest a spelling.
    for (size_t n = 1; n <= word.size(); ++n)
      if (word_spells(word.substr(n), chars, from + 1, to, false)) return true;
    return false;
  }
  if (table)
    if (auto variants = surname_variants(chars[from]))
      for (const std::string& s : *variants)
        add(spellings, s);
  for (const std::string& s : spellings)
    if (word.starts_with(s) && word_spells(word.substr(s.size()), chars, from + 1, to, false))
      return true;
  return false;
}

// Whether words[w..] spell chars[c..]; words before `surname_words` are surname words.
bool words_spell(const std::vector<std::string>& words, size_t w, size_t surname_words,
                 const std::u32string& chars, size_t c) {
  if (w == words.size()) return c == chars.size();
  for (size_t n = 1; n <= kMostCharactersPerWord && c + n <= chars.size(); ++n)
    if (word_spells(words[w], chars, c, c + n, w < surname_words && n == 1) &&
        words_spell(words, w + 1, surname_words, chars, c + n))
      return true;
  return false;
}

}  // namespace

std::vector<std::string> name_spellings(char32_t cp) {
  std::vector<std::string> out = hanzi_to_romanized(cp);
  for (const std::string& reading : hanzi_pinyin_readings(cp)) {
    // Hanyu Pinyin; passports write ü as U, V or YU (LU, LV, LYU).
    add(out, replace_all(reading, "ü", "u"));
    if (reading.find("ü") != std::string::npos) {
      add(out, replace_all(reading, "ü", "v"));
      add(out, replace_all(reading, "ü", "yu"));
    }
    add_wade_giles_forms(reading, out);
    add(out, tongyong(reading));
  }
  return out;
}

NameReviewReason spelling_disagreement(const std::u32string& chars,
                                       const std::vector<std::string>& surname,
                                       const std::vector<std::string>& given) {
  std::vector<std::string> words = surname;
  words.insert(words.end(), given.begin(), given.end());
  if (words_spell(words, 0, surname.size(), chars, 0)) return NameReviewReason::None;
  if (chars.size() == words.size()) {
    for (size_t i = 0; i < words.size(); ++i)
      if (!word_spells(words[i], chars, i, i + 1, i < surname.size()))
        return i < surname.size() ? NameReviewReason::Surname : NameReviewReason::GivenName;
  }
  // Does any run of leading characters take the surname words?
  for (size_t n = surname.size(); n <= chars.size(); ++n)
    if (words_spell(surname, 0, surname.size(), chars.substr(0, n), 0))
      return NameReviewReason::GivenName;
  return NameReviewReason::Surname;
}

}  // namespace qjv
