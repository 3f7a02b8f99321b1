#include "engine/ppocr/mrz_doubts.hpp"

#include <algorithm>
#include <vector>

namespace qjv {

namespace {

// The page's lines in Latin capitals (letters, blanks, commas, hyphens and dots), each as its
// words: the holder's names among them.
std::vector<std::vector<std::string>> capital_lines(const rules::Lines& lines) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : lines) {
    if (!rules::latin_name_shape(line)) continue;
    std::vector<std::string> words;
    std::string word;
    for (char c : line + ' ') {
      if (c >= 'A' && c <= 'Z') {
        word += c;
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    if (!words.empty()) out.push_back(std::move(words));
  }
  return out;
}

constexpr size_t kNamesStart = 5;

// The names of line 1, in order.
std::vector<std::string> line1_names(const std::string& l1) {
  std::vector<std::string> names;
  if (l1.size() <= kNamesStart) return names;
  std::string name;
  for (char c : l1.substr(kNamesStart) + '<') {
    if (c != '<') {
      name += c;
    } else if (!name.empty()) {
      names.push_back(std::move(name));
      name.clear();
    }
  }
  return names;
}

}  // namespace

// A name of line 1 lacks one or two letters of a word the page prints, and the page does not
// print it as read: the recogniser dropped them (a first letter beside the issuing state is the
// usual one). A word that is two names run together (HSU, YU read as HSUYU) says nothing.
bool names_short_of_page(const std::string& l1, const rules::Lines& lines) {
  constexpr size_t kMostDropped = 2;
  // Shorter names lie inside too many words of a page (headings, misread lines) to tell
  // anything, unless a word starts with them (a given name cut to its initial).
  constexpr size_t kShortestInside = 3;
  std::vector<std::string> page;
  for (const auto& words : capital_lines(lines))
    page.insert(page.end(), words.begin(), words.end());
  const std::vector<std::string> names = line1_names(l1);
  if (page.empty() || names.empty()) return false;
  const auto run_together = [&](const std::string& word) {
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      std::string joined = names[i];
      for (size_t j = i + 1; j < names.size() && joined.size() < word.size(); ++j) {
        joined += names[j];
        if (joined == word) return true;
      }
    }
    return false;
  };
  const auto short_of = [](const std::string& name, const std::string& word) {
    if (word.size() <= name.size() || word.size() > name.size() + kMostDropped) return false;
    if (name.size() < kShortestInside) return word.starts_with(name);
    size_t at = 0;
    for (char w : word)
      if (at < name.size() && name[at] == w) ++at;
    return at == name.size();
  };
  for (const std::string& n : names) {
    if (std::find(page.begin(), page.end(), n) != page.end()) continue;
    for (const std::string& word : page)
      if (short_of(n, word) && !run_together(word)) return true;
  }
  return false;
}

// A page line prints line 1's last names and then one more, and line 1 has room for it: the
// recogniser read the last given name as fillers (MIN<JUN read MIN<<<<). A line 1 that ends full
// was cut short where the names are too long, and says nothing.
bool names_end_before_page(const std::string& l1, const rules::Lines& lines) {
  // Only a line 1 of the zone's whole length can show room left at its end.
  constexpr size_t kLine1 = 44;
  const std::vector<std::string> names = line1_names(l1);
  if (names.empty() || l1.size() < kLine1) return false;
  const size_t names_end = l1.find_last_not_of('<') + 1;
  for (const auto& words : capital_lines(lines)) {
    for (size_t t = 0; t + 1 < words.size(); ++t) {
      // Every word of the line up to t is the same as the names that end line 1.
      if (t + 1 > names.size()) break;
      bool same = true;
      for (size_t s = 0; s <= t && same; ++s)
        same = words[t - s] == names[names.size() - 1 - s];
      if (same && names_end + 1 + words[t + 1].size() <= kLine1) return true;
    }
  }
  return false;
}

}  // namespace qjv
