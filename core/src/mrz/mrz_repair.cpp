#include "mrz/mrz_repair.hpp"

#include <algorithm>
#include <vector>

#include "mrz/mrz_parser.hpp"
#include "text/text_helpers.hpp"

namespace qjv {

namespace {

constexpr size_t kTd3Length = 44;
// A line 2 read with more characters than this is too far gone to be put right.
constexpr size_t kMostExtraCharacters = 2;

std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

char as_letter(char c) {
  switch (c) {
    case '0':
      return 'O';
    case '1':
      return 'I';
    case '2':
      return 'Z';
    case '5':
      return 'S';
    case '6':
      return 'G';
    case '8':
      return 'B';
    default:
      return c;
  }
}

char as_digit(char c) {
  switch (c) {
    case 'O':
    case 'D':
    case 'Q':
      return '0';
    case 'I':
    case 'L':
      return '1';
    case 'Z':
      return '2';
    case 'S':
      return '5';
    case 'G':
      return '6';
    case 'B':
      return '8';
    default:
      return c;
  }
}

// Line 1 holds only fillers once its names are done, and three fillers in a row stand nowhere
// inside them (name parts are parted by one or two). Beyond such a run, a lone character or a run
// of more digits than letters is misread fillers; a word may be a name after a filler read twice,
// and stays.
void clear_after_names(std::string& l1) {
  constexpr size_t kNamesStart = 5;
  const size_t end = l1.find("<<<", kNamesStart);
  if (end == std::string::npos) return;
  for (size_t i = end; i < l1.size();) {
    if (l1[i] == '<') {
      ++i;
      continue;
    }
    size_t j = i, letters = 0;
    for (; j < l1.size() && l1[j] != '<'; ++j)
      letters += l1[j] >= 'A' && l1[j] <= 'Z';
    if (j - i == 1 || 2 * letters < j - i) std::fill(l1.begin() + i, l1.begin() + j, '<');
    i = j;
  }
}

// Fields of line 2 that hold only digits (check digits, dates) or only letters (nationality,
// sex); the document and personal numbers may hold both and are left as read.
void fix_kinds(std::string& l2) {
  for (size_t i : {9u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 43u})
    l2[i] = as_digit(l2[i]);
  if (l2[42] != '<') l2[42] = as_digit(l2[42]);
  for (size_t i : {10u, 11u, 12u, 20u})
    l2[i] = as_letter(l2[i]);
}

// The nationality (letters and fillers) and the sex (M, F, X or a filler): no check digit covers
// them, so a character read twice or lost before them shows only here.
bool sound_codes(const std::string& l2) {
  for (size_t i = 10; i < 13; ++i)
    if (!((l2[i] >= 'A' && l2[i] <= 'Z') || l2[i] == '<')) return false;
  const char sex = l2[20];
  return sex == 'M' || sex == 'F' || sex == 'X' || sex == '<';
}

// Every way of putting back one filler that the reading dropped from a run of fillers.
void add_filler(const std::string& line, std::vector<std::string>& out) {
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == '<' && (i == 0 || line[i - 1] != '<'))
      out.push_back(line.substr(0, i) + '<' + line.substr(i));
}

// Every way of putting back any one character. A wrong guess rarely passes the check digits of
// its field and the composite one both; in a run of fillers it can (0, A, K and U weigh as much
// as a filler there), so fillers are tried first.
void add_character(const std::string& line, std::vector<std::string>& out) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<";
  for (size_t i = 0; i <= line.size(); ++i)
    for (char c : kAlphabet)
      if (i == line.size() || line[i] != c)  // before an equal character: the same line
        out.push_back(line.substr(0, i) + c + line.substr(i));
}

// The one variant that passes every check digit and leaves sound codes, if exactly one does.
std::optional<std::string> only_valid(std::vector<std::string> variants, const std::string& l1,
                                      int current_year) {
  std::vector<std::string> valid;
  for (std::string& v : variants) {
    fix_kinds(v);
    if (parse_td3_mrz(l1, v, current_year).valid && sound_codes(v) &&
        std::find(valid.begin(), valid.end(), v) == valid.end())
      valid.push_back(std::move(v));
  }
  if (valid.size() != 1) return std::nullopt;
  return std::move(valid.front());
}

// A Taiwan passport's personal number is the holder's identity number, a letter and nine digits,
// and its first letter can be read as a digit that no check digit of the zone tells from it (G
// and 6 weigh the same there). The identity number's own checksum settles it: the one letter
// whose look-alike was read that passes the checksum and the zone's check digits, and leaves
// sound codes as every repair must.
std::optional<std::string> taiwan_id_letter(const std::string& l2, const std::string& l1,
                                            int current_year) {
  constexpr size_t kPersonal = 28;
  constexpr size_t kIdLength = 10;
  if (l2.size() != kTd3Length || l2.compare(10, 3, "TWN") != 0) return std::nullopt;
  const char read = l2[kPersonal];
  if (read < '0' || read > '9') return std::nullopt;
  std::optional<std::string> found;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (as_digit(letter) != read) continue;
    std::string v = l2;
    v[kPersonal] = letter;
    if (!taiwan_id_checksum_ok(std::string_view(v).substr(kPersonal, kIdLength)) ||
        !parse_td3_mrz(l1, v, current_year).valid || !sound_codes(v))
      continue;
    if (found) return std::nullopt;
    found = std::move(v);
  }
  return found;
}

// Every way of dropping `extra` characters from `line`.
void drop(const std::string& line, size_t extra, size_t from, std::vector<std::string>& out) {
  if (extra == 0) {
    out.push_back(line);
    return;
  }
  for (size_t i = from; i < line.size(); ++i) {
    if (i > from && line[i] == line[i - 1]) continue;  // dropping either of a pair is the same
    drop(line.substr(0, i) + line.substr(i + 1), extra - 1, i, out);
  }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> repair_td3_lines(std::string_view line1,
                                                                    std::string_view line2,
                                                                    int current_year) {
  // Line 1 as the mapping takes it: cut or filled to 44.
  std::string read1 = without_blanks(line1);
  read1.resize(std::min(read1.size(), kTd3Length));
  read1.resize(kTd3Length, '<');
  const std::string l2 = without_blanks(line2);
  if (l2.size() + 1 < kTd3Length || l2.size() > kTd3Length + kMostExtraCharacters)
    return std::nullopt;
  std::string l1 = read1;
  clear_after_names(l1);
  std::transform(l1.begin(), l1.end(), l1.begin(), as_letter);
  if (l2.size() == kTd3Length) {
    // The nationality is under no check digit: a zero there passes them all.
    std::string kinds = l2;
    fix_kinds(kinds);
    if (auto id = taiwan_id_letter(kinds, l1, current_year))
      return std::make_pair(std::move(l1), std::move(*id));
    if (parse_td3_mrz(l1, kinds, current_year).valid && sound_codes(kinds)) {
      if (l1 == read1 && kinds == l2) return std::nullopt;
      return std::make_pair(std::move(l1), std::move(kinds));
    }
  }

  std::vector<std::string> variants;
  std::optional<std::string> repaired;
  if (l2.size() < kTd3Length) {
    add_filler(l2, variants);
    repaired = only_valid(std::move(variants), l1, current_year);
    if (!repaired) {
      variants.clear();
      add_character(l2, variants);
      repaired = only_valid(std::move(variants), l1, current_year);
    }
  } else {
    drop(l2, l2.size() - kTd3Length, 0, variants);
    repaired = only_valid(std::move(variants), l1, current_year);
  }
  if (!repaired) return std::nullopt;
  if (auto id = taiwan_id_letter(*repaired, l1, current_year)) repaired = std::move(id);
  return std::make_pair(std::move(l1), std::move(*repaired));
}

}  // namespace qjv
