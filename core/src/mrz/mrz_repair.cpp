#include "mrz/mrz_repair.hpp"

#include <algorithm>
#include <vector>

#include "mrz/mrz_parser.hpp"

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
  std::transform(l1.begin(), l1.end(), l1.begin(), as_letter);
  if (l2.size() == kTd3Length) {
    // The nationality is under no check digit: a zero there passes them all.
    std::string kinds = l2;
    fix_kinds(kinds);
    if (parse_td3_mrz(l1, kinds, current_year).valid && sound_codes(kinds)) {
      if (l1 == read1 && kinds == l2) return std::nullopt;
      return std::make_pair(std::move(l1), std::move(kinds));
    }
  }

  std::vector<std::string> variants;
  if (l2.size() < kTd3Length)
    add_filler(l2, variants);
  else
    drop(l2, l2.size() - kTd3Length, 0, variants);
  std::vector<std::string> valid;
  for (std::string& v : variants) {
    fix_kinds(v);
    if (parse_td3_mrz(l1, v, current_year).valid && sound_codes(v) &&
        std::find(valid.begin(), valid.end(), v) == valid.end())
      valid.push_back(std::move(v));
  }
  if (valid.size() != 1) return std::nullopt;
  return std::make_pair(std::move(l1), std::move(valid.front()));
}

}  // namespace qjv
