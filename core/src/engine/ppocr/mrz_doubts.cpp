#include "engine/ppocr/mrz_doubts.hpp"

#include <algorithm>
#include <vector>

namespace qjv {

namespace {

// Words the page prints in Latin capitals (lines of letters, blanks, commas, hyphens and dots):
// the holder's names among them.
std::vector<std::string> capital_words(const rules::Lines& lines) {
  std::vector<std::string> words;
  for (const std::string& line : lines) {
    if (!rules::latin_name_shape(line)) continue;
    std::string word;
    for (char c : line + ' ') {
      if (c >= 'A' && c <= 'Z') {
        word += c;
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
  }
  return words;
}

}  // namespace

// A name of line 1 lacks one or two letters of a word the page prints, and the page does not
// print it as read: the recogniser dropped them (a first letter beside the issuing state is the
// usual one). A word that is two names run together (HSU, YU read as HSUYU) says nothing.
bool names_short_of_page(const std::string& l1, const rules::Lines& lines) {
  constexpr size_t kNamesStart = 5;
  constexpr size_t kMostDropped = 2;
  // Shorter names lie inside too many words of a page (headings, misread lines) to tell
  // anything, unless a word starts with them.
  constexpr size_t kShortestInside = 3;
  const std::vector<std::string> page = capital_words(lines);
  if (page.empty() || l1.size() <= kNamesStart) return false;
  std::vector<std::string> names;
  std::string name;
  for (char c : l1.substr(kNamesStart) + '<') {
    if (c != '<') {
      name += c;
    } else if (!name.empty()) {
      names.push_back(std::move(name));
      name.clear();
    }
  }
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
    if (n.size() < 2 || std::find(page.begin(), page.end(), n) != page.end()) continue;
    for (const std::string& word : page)
      if (short_of(n, word) && !run_together(word)) return true;
  }
  return false;
}

}  // namespace qjv
