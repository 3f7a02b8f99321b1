#include "mrz/mrz_reading.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "mrz/mrz_parser.hpp"
#include "text/edit_distance.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace {

// A look-alike of a character known only as text is this likely beside it.
constexpr float kLookAlike = 0.3f;
// Options of a position below this share of its likeliest allowed character are not tried.
constexpr float kKeepShare = 0.02f;
constexpr size_t kMostOptions = 3;
// Readings of one field kept for the composite check digit.
constexpr size_t kFieldReadings = 4;
// A character put back where none was read: a filler beside fillers (the recogniser merges them
// often), any character anywhere (rarely right, so only where nothing else passes); a character
// read twice, dropped.
constexpr float kPutBackFiller = 0.5f;
constexpr float kPutBackAny = 0.05f;
// Fillers the decoding may merge in a line read short.
constexpr size_t kMostMerged = 6;
constexpr float kDropped = 0.5f;
// A number padded with fillers from a position inside a run of what fillers are misread as.
constexpr float kCutRun = 0.6f;
// A second sound reading at least this likely leaves the choice open.
constexpr float kAmbiguous = 0.5f;
// The recogniser saw the page's letter at a position of line 1 when it gave it this share of the
// letter it read: the page's own text is read no better than the zone, so only a letter the
// recogniser nearly took is taken from it.
constexpr float kWitnessEvidence = 0.25f;
// Line 1's names start here.
constexpr size_t kNamesStart = 5;
// Characters needed to measure the pitch of a decoded line by, and the gap (in pitches) that
// holds characters not emitted.
constexpr size_t kLeastForPitch = 10;
constexpr double kGapPitches = 2.5;

int symbol(char c) {
  const size_t at = kMrzAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_letter(char c) {
  return c >= 'A' && c <= 'Z';
}

// Characters the recogniser takes for each other in OCR-B, and how likely the second is where
// the first was read. Fillers come out as K, A or 4 (most often in runs), which the rules past
// line 1's names and the filler runs of line 2 settle.
struct LookAlike {
  char a, b;
  float likelihood;
};
constexpr LookAlike kLookAlikes[] = {
    {'0', 'O', kLookAlike},
    {'0', 'D', kLookAlike / 3},
    {'0', 'Q', kLookAlike / 3},
    {'1', 'I', kLookAlike},
    {'1', 'L', kLookAlike / 3},
    {'2', 'Z', kLookAlike},
    {'5', 'S', kLookAlike},
    {'6', 'G', kLookAlike},
    {'8', 'B', kLookAlike},
    {'<', 'K', kLookAlike / 3},
    {'4', 'A', kLookAlike / 3},
    {'7', 'Z', kLookAlike / 3},
    // Pages under 300 pixels wide.
    {'M', 'H', kLookAlike / 3},
    {'M', 'N', kLookAlike / 3},
    {'W', 'V', kLookAlike / 3},
};

std::vector<std::pair<char, float>> look_alikes(char c) {
  std::vector<std::pair<char, float>> out;
  for (const LookAlike& l : kLookAlikes) {
    if (l.a == c) out.emplace_back(l.b, l.likelihood);
    if (l.b == c) out.emplace_back(l.a, l.likelihood);
  }
  return out;
}

char most_likely(const MrzCharacter& ch) {
  size_t best = 0;
  for (size_t i = 1; i < kMrzSymbols; ++i)
    if (ch.p[i] > ch.p[best]) best = i;
  return kMrzAlphabet[best];
}

// What a position of a line admits.
enum class Kind : uint8_t { Any, Digit, LetterOrFiller, DigitOrFiller, Sex };

bool admits(Kind kind, char c) {
  switch (kind) {
    case Kind::Any:
      return true;
    case Kind::Digit:
      return is_digit(c);
    case Kind::LetterOrFiller:
      return is_letter(c) || c == '<';
    case Kind::DigitOrFiller:
      return is_digit(c) || c == '<';
    case Kind::Sex:
      return c == 'M' || c == 'F' || c == 'X' || c == '<';
  }
  return false;
}

// Line 2's fields: 0-8 document number, 9 its check digit, 10-12 nationality, 13-18 birth date,
// 19 its check digit, 20 sex, 21-26 expiry date, 27 its check digit, 28-41 personal number, 42
// its check digit (a filler when the number is all fillers), 43 the composite check digit.
Kind line2_kind(size_t i) {
  if (i <= 8 || (i >= 28 && i <= 41)) return Kind::Any;
  if (i >= 10 && i <= 12) return Kind::LetterOrFiller;
  if (i == 20) return Kind::Sex;
  if (i == 42) return Kind::DigitOrFiller;
  return Kind::Digit;
}

Kind line1_kind(size_t /*i*/) {
  return Kind::LetterOrFiller;
}

// The characters a position may take, likeliest first, each with its likelihood relative to the
// character read there; none when the recogniser saw nothing of the kind.
using Options = std::vector<std::pair<char, float>>;

Options options(const MrzCharacter& ch, Kind kind) {
  std::array<float, kMrzSymbols> p = ch.p;
  const char read = most_likely(ch);
  const float read_p = p[symbol(read)];
  if (read_p <= 0) return {};
  for (const auto& [a, likelihood] : look_alikes(read))
    p[symbol(a)] = std::max(p[symbol(a)], likelihood * read_p);
  Options out;
  for (size_t i = 0; i < kMrzSymbols; ++i)
    if (p[i] >= kKeepShare * read_p && admits(kind, kMrzAlphabet[i]))
      out.emplace_back(kMrzAlphabet[i], p[i] / read_p);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Beyond the first few, only characters as likely as the last kept (a character put back
  // where none was read may be any).
  size_t keep = std::min(out.size(), kMostOptions);
  while (keep < out.size() && out[keep].second >= out[keep - 1].second)
    ++keep;
  out.resize(keep);
  return out;
}

struct Candidate {
  std::string text;
  float weight = 1;
};

struct Field {
  size_t begin, end, check;  // positions [begin, end) under the check digit at `check`
};
constexpr Field kFields[] = {{0, 9, 9}, {13, 19, 19}, {21, 27, 27}, {28, 42, 42}};

bool field_passes(std::string_view line, const Field& f) {
  const std::string_view data = line.substr(f.begin, f.end - f.begin);
  const char check = line[f.check];
  if (f.check == 42 && check == '<') return data.find_first_not_of('<') == std::string_view::npos;
  return is_digit(check) && check - '0' == mrz_check_value(data);
}

// What fillers come out as in runs.
bool filler_misread(char c) {
  return c == '<' || c == '4' || c == '6' || c == 'K' || c == 'A' || c == 'C';
}

bool plausible_date(std::string_view yymmdd) {
  for (char c : yymmdd)
    if (!is_digit(c)) return false;
  return month_day_in_range((yymmdd[2] - '0') * 10 + (yymmdd[3] - '0'),
                            (yymmdd[4] - '0') * 10 + (yymmdd[5] - '0'));
}

bool composite_passes(std::string_view l) {
  const std::string composite =
      std::string(l.substr(0, 10)) + std::string(l.substr(13, 7)) + std::string(l.substr(21, 22));
  return is_digit(l[43]) && l[43] - '0' == mrz_check_value(composite);
}

// The readings of one field that pass its check digit, likeliest first: each position's
// likeliest option, then one or two positions changed, then a run of filler look-alikes (K, A, 4)
// taken for fillers.
std::vector<Candidate> field_readings(const std::vector<Options>& slots, const std::string& base,
                                      const Field& f) {
  std::vector<size_t> at;
  for (size_t i = f.begin; i < f.end; ++i)
    at.push_back(i);
  at.push_back(f.check);
  std::vector<Candidate> tried;
  const auto add = [&](std::string text, float weight) {
    if (field_passes(text, f)) tried.push_back({std::move(text), weight});
  };
  // Weights relative to each position's likeliest character of its kind.
  const auto relative = [&](size_t i, size_t o) { return slots[i][o].second / slots[i][0].second; };
  add(base, 1);
  for (size_t a = 0; a < at.size(); ++a) {
    for (size_t oa = 1; oa < slots[at[a]].size(); ++oa) {
      std::string one = base;
      one[at[a]] = slots[at[a]][oa].first;
      const float wa = relative(at[a], oa);
      add(one, wa);
      for (size_t b = a + 1; b < at.size(); ++b) {
        for (size_t ob = 1; ob < slots[at[b]].size(); ++ob) {
          std::string two = one;
          two[at[b]] = slots[at[b]][ob].first;
          add(two, wa * relative(at[b], ob));
        }
      }
    }
  }
  // Numbers stand at the left of their fields, padded with fillers: from any position on, the
  // rest of the field taken for fillers where each character may be a filler misread.
  if (f.check == 42 || f.check == 9) {
    for (size_t p = f.begin; p + 1 < f.end; ++p) {
      if (!std::all_of(base.begin() + static_cast<long>(p), base.begin() + static_cast<long>(f.end),
                       filler_misread))
        continue;
      if (std::count(base.begin() + static_cast<long>(p), base.begin() + static_cast<long>(f.end),
                     '<') +
              1 >=
          static_cast<long>(f.end - p))
        continue;  // at most one more filler: the changes above have tried it
      std::string padded = base;
      std::fill(padded.begin() + static_cast<long>(p), padded.begin() + static_cast<long>(f.end),
                '<');
      // A run of misread fillers is one run of fillers: cutting it short is unlikely, the more so
      // where the same character runs on.
      float weight = kLookAlike;
      for (size_t q = p; q > f.begin && filler_misread(base[q - 1]) && base[q - 1] != '<'; --q)
        weight *= base[q - 1] == base[p] ? kLookAlike : kCutRun;
      add(padded, weight);
      if (f.check == 42 && p == f.begin && base[42] != '<') {
        padded[42] = '<';
        add(padded, kLookAlike * kLookAlike);
      }
    }
  }
  // Runs of two or more of one filler look-alike, within the field's data.
  for (size_t i = f.begin; i < f.end;) {
    size_t j = i;
    while (j < f.end && base[j] == base[i])
      ++j;
    if (j - i >= 2 && (base[i] == 'K' || base[i] == 'A' || base[i] == '4')) {
      std::string run = base;
      std::fill(run.begin() + i, run.begin() + j, '<');
      add(run, kLookAlike);
      if (f.check == 42 && base[42] != '<') {
        run[42] = '<';
        add(run, kLookAlike * kLookAlike);
      }
    }
    i = j;
  }
  std::stable_sort(tried.begin(), tried.end(),
                   [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });
  // Keep distinct readings only.
  std::vector<Candidate> out;
  for (Candidate& c : tried) {
    const auto same = [&](const Candidate& o) {
      return o.text.compare(f.begin, f.end - f.begin, c.text, f.begin, f.end - f.begin) == 0 &&
             o.text[f.check] == c.text[f.check];
    };
    if (std::none_of(out.begin(), out.end(), same)) out.push_back(std::move(c));
    if (out.size() == kFieldReadings) break;
  }
  return out;
}

// Every sound reading of a line 2 of 44 positions, with its likelihood.
void sound_readings(const MrzLineReading& line, float weight, std::vector<Candidate>& out) {
  std::vector<Options> slots;
  std::string base;
  float kinds = weight;  // what taking each position's likeliest character of its kind costs
  for (size_t i = 0; i < kTd3Length; ++i) {
    slots.push_back(options(line[i], line2_kind(i)));
    if (slots.back().empty()) return;
    base += slots.back().front().first;
    kinds *= slots.back().front().second;
  }
  std::vector<std::vector<Candidate>> fields;
  for (const Field& f : kFields) {
    fields.push_back(field_readings(slots, base, f));
    if (fields.back().empty()) return;
  }
  if (!plausible_date(std::string_view(base).substr(13, 6)) &&
      std::none_of(fields[1].begin(), fields[1].end(), [](const Candidate& c) {
        return plausible_date(std::string_view(c.text).substr(13, 6));
      }))
    return;
  for (const Candidate& a : fields[0]) {
    for (const Candidate& b : fields[1]) {
      for (const Candidate& c : fields[2]) {
        for (const Candidate& d : fields[3]) {
          std::string l = base;
          for (const auto& [field, reading] :
               {std::pair{kFields[0], &a}, std::pair{kFields[1], &b}, std::pair{kFields[2], &c},
                std::pair{kFields[3], &d}}) {
            std::copy(reading->text.begin() + field.begin, reading->text.begin() + field.end,
                      l.begin() + field.begin);
            l[field.check] = reading->text[field.check];
          }
          if (!composite_passes(l) || !plausible_date(std::string_view(l).substr(13, 6)) ||
              !plausible_date(std::string_view(l).substr(21, 6)))
            continue;
          const float w = kinds * a.weight * b.weight * c.weight * d.weight;
          // No check digit covers the nationality and the sex: a second character nearly as
          // likely as the first there is a second reading.
          for (size_t i : {10u, 11u, 12u, 20u}) {
            for (size_t o = 1; o < slots[i].size(); ++o) {
              const float share = slots[i][o].second / slots[i][0].second;
              if (share < kAmbiguous) continue;
              std::string other = l;
              other[i] = slots[i][o].first;
              out.push_back({std::move(other), w * share});
            }
          }
          out.push_back({std::move(l), w});
        }
      }
    }
  }
}

MrzCharacter certain(char c, float p = 1) {
  MrzCharacter ch;
  ch.p[symbol(c)] = p;
  return ch;
}

MrzCharacter any_character() {
  MrzCharacter ch;
  ch.p.fill(1);
  return ch;
}

// The likeliest sound line 2, when no other sound reading comes near it.
std::optional<std::string> settle_line2(const MrzLineReading& line) {
  std::vector<Candidate> found;
  const size_t n = line.size();
  if (n == kTd3Length) {
    sound_readings(line, 1, found);
  } else if (n > kTd3Length && n <= kTd3Length + 2) {
    // A character or two read twice: every way of dropping them.
    const auto drop = [&](auto& self, const MrzLineReading& l, size_t extra, size_t from,
                          float w) -> void {
      if (extra == 0) return sound_readings(l, w, found);
      for (size_t i = from; i < l.size(); ++i) {
        if (i > from && most_likely(l[i]) == most_likely(l[i - 1])) continue;  // the same line
        MrzLineReading shorter = l;
        shorter.erase(shorter.begin() + static_cast<long>(i));
        // A character read twice stands beside itself; of others, the one the recogniser was
        // less sure of is the likelier one read out of nothing.
        const float sure = l[i].p[symbol(most_likely(l[i]))];
        const bool twice = (i > 0 && most_likely(l[i - 1]) == most_likely(l[i])) ||
                           (i + 1 < l.size() && most_likely(l[i + 1]) == most_likely(l[i]));
        self(self, shorter, extra - 1, i,
             w * kDropped * (1.1f - std::min(sure, 1.0f)) * (twice ? 1.0f : kLookAlike));
      }
    };
    drop(drop, line, n - kTd3Length, 0, 1);
  } else if (n + kMostMerged >= kTd3Length && n + 1 < kTd3Length) {
    // Fillers merged by the decoding: each run of what fillers are misread as, widened to the
    // zone's length.
    const size_t missing = kTd3Length - n;
    for (size_t i = 0; i < n;) {
      size_t j = i;
      while (j < n && filler_misread(most_likely(line[j])))
        ++j;
      if (j - i >= 2) {
        MrzLineReading longer = line;
        longer.insert(longer.begin() + static_cast<long>(j), missing, certain('<'));
        sound_readings(longer, kPutBackFiller, found);
      }
      i = j == i ? i + 1 : j;
    }
  } else if (n + 1 == kTd3Length) {
    // A character dropped: a filler beside fillers first, then anything anywhere.
    for (size_t i = 0; i < n; ++i) {
      if (most_likely(line[i]) != '<' || (i > 0 && most_likely(line[i - 1]) == '<')) continue;
      MrzLineReading longer = line;
      longer.insert(longer.begin() + static_cast<long>(i), certain('<'));
      sound_readings(longer, kPutBackFiller, found);
    }
    if (found.empty()) {
      for (size_t i = 0; i <= n; ++i) {
        MrzLineReading longer = line;
        longer.insert(longer.begin() + static_cast<long>(i), any_character());
        sound_readings(longer, kPutBackAny, found);
      }
    }
  }
  if (found.empty()) return std::nullopt;
  std::stable_sort(found.begin(), found.end(),
                   [](const Candidate& a, const Candidate& b) { return a.weight > b.weight; });
  for (size_t i = 1; i < found.size(); ++i)
    if (found[i].text != found[0].text && found[i].weight >= kAmbiguous * found[0].weight)
      return std::nullopt;
  return found[0].text;
}

// A Taiwan passport's personal number is the holder's identity number, a letter and nine digits,
// and its first letter can be read as a digit that no check digit of the zone tells from it (G
// and 6 weigh the same there). The identity number's own checksum settles it: the one look-alike
// letter weighing as the digit read that passes the checksum.
void taiwan_id_letter(std::string& l2) {
  constexpr size_t kPersonal = 28;
  constexpr size_t kIdLength = 10;
  if (l2.compare(10, 3, "TWN") != 0 || !is_digit(l2[kPersonal])) return;
  std::optional<char> found;
  for (const auto& [letter, likelihood] : look_alikes(l2[kPersonal])) {
    if (!is_letter(letter) || (letter - 'A' + 10) % 10 != l2[kPersonal] - '0') continue;
    std::string v = l2;
    v[kPersonal] = letter;
    if (!taiwan_id_checksum_ok(std::string_view(v).substr(kPersonal, kIdLength))) continue;
    if (found) return;
    found = letter;
  }
  if (found) l2[kPersonal] = *found;
}

// --- line 1 ---

// Line 1 holds only fillers once its names are done, and three fillers in a row stand nowhere
// inside them (name parts are parted by one or two). Beyond such a run, a lone character or a run
// of more digits than letters is misread fillers; a word may be a name after a filler read twice,
// and stays.
void clear_after_names(std::string& l1, const std::string& read) {
  const size_t end = read.find("<<<", kNamesStart);
  if (end == std::string::npos) return;
  for (size_t i = end; i < read.size();) {
    if (read[i] == '<') {
      ++i;
      continue;
    }
    size_t j = i, letters = 0;
    for (; j < read.size() && read[j] != '<'; ++j)
      letters += is_letter(read[j]);
    if (j - i == 1 || 2 * letters < j - i) std::fill(l1.begin() + i, l1.begin() + j, '<');
    i = j;
  }
}

bool filler_like(char c) {
  return c == '<' || c == 'A' || c == 'K' || c == 'C';
}

// The names hold one double filler, between the last names and the given names: past a second
// one only fillers stand.
void clear_after_second_separator(std::string& l1) {
  const size_t first = l1.find("<<", kNamesStart);
  if (first == std::string::npos) return;
  size_t second = l1.find("<<", first + 2);
  // The first separator's fillers may run on: a second one starts after a name.
  while (second != std::string::npos && l1.find_first_not_of('<', first) > second)
    second = l1.find("<<", second + 1);
  if (second != std::string::npos) std::fill(l1.begin() + static_cast<long>(second), l1.end(), '<');
}

// The line's tail of fillers read as A or K: past the last name, every character up to the end
// is a filler or one of its look-alikes. Letters that follow the name's own letters directly
// stay, unless three or more: no name ends so.
void clear_filler_tail(std::string& l1) {
  size_t start = l1.size();
  while (start > kNamesStart && filler_like(l1[start - 1]))
    --start;
  const size_t first_filler = l1.find('<', start);
  const size_t letters = (first_filler == std::string::npos ? l1.size() : first_filler) - start;
  const size_t from = letters >= 3 ? start : start + letters;
  if (l1.find_first_not_of('<', from) == std::string::npos) return;
  if (letters < 3 && first_filler == std::string::npos) return;
  std::fill(l1.begin() + static_cast<long>(from), l1.end(), '<');
}

struct Token {
  size_t at;
  std::string text;
};

std::vector<Token> name_tokens(const std::string& l1) {
  std::vector<Token> out;
  for (size_t i = kNamesStart; i < l1.size();) {
    if (l1[i] == '<') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < l1.size() && l1[j] != '<')
      ++j;
    out.push_back({i, l1.substr(i, j - i)});
    i = j;
  }
  return out;
}

// The page's word that a name token stands for, by one rule of the table below. `following`:
// the name token after it, if any.
std::optional<std::string> witness_for(const Token& t, std::string_view following, size_t room,
                                       const std::vector<std::string>& words,
                                       const MrzLineReading& reading) {
  constexpr size_t kMostDropped = 2;
  constexpr size_t kShortest = 2;
  if (std::find(words.begin(), words.end(), t.text) != words.end()) return std::nullopt;
  std::vector<std::string> found;
  const auto unique = [&]() -> std::optional<std::string> {
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (found.size() == 1) return found[0];
    return std::nullopt;
  };
  // The page's word followed by fillers read as A or K (JOANNAAAA for JOANNA).
  for (const std::string& w : words) {
    if (w.size() >= kShortest && t.text.size() > w.size() && t.text.starts_with(w) &&
        std::all_of(t.text.begin() + static_cast<long>(w.size()), t.text.end(),
                    [](char c) { return c == 'A' || c == 'K'; }))
      found.push_back(w);
  }
  if (auto w = unique()) return w;
  found.clear();
  // The last name cut short where the fillers start (OL for OLIVIA), or lacking one or two
  // letters inside (RIKSSON for ERIKSSON), with room in the line for what it lacks.
  // A page word that runs this name and the next together (HSUYU for HSU YU) lacks nothing.
  const bool last = following.empty();
  for (const std::string& w : words) {
    if (w.size() <= t.text.size() || w.size() - t.text.size() > room) continue;
    if (!last && w == t.text + std::string(following)) continue;
    if (last && t.text.size() >= kShortest && w.starts_with(t.text)) {
      found.push_back(w);
      continue;
    }
    if (t.text.size() < 3 || w.size() - t.text.size() > kMostDropped) continue;
    size_t at = 0;
    for (char c : w)
      if (at < t.text.size() && t.text[at] == c) ++at;
    if (at == t.text.size()) found.push_back(w);
  }
  if (auto w = unique()) return w;
  found.clear();
  // One letter misread where the recogniser also saw the page's letter.
  for (const std::string& w : words) {
    if (w.size() != t.text.size()) continue;
    size_t differ = 0, where = 0;
    for (size_t i = 0; i < w.size(); ++i)
      if (w[i] != t.text[i]) ++differ, where = i;
    if (differ != 1 || t.at + where >= reading.size()) continue;
    const MrzCharacter& ch = reading[t.at + where];
    if (ch.p[symbol(w[where])] >= kWitnessEvidence * ch.p[symbol(most_likely(ch))])
      found.push_back(w);
  }
  return unique();
}

size_t end_of(const Token& t) {
  return t.at + t.text.size();
}

// The word the page prints right after `word`, on the same line, that `accept` takes; when
// `before` is given, `word` must follow it (on its line or ending the line before). A line of
// the page ends the names: the next line holds another field.
template <typename Accept>
std::optional<std::string> word_after(const std::vector<std::vector<std::string>>& page,
                                      const std::string& word, Accept accept,
                                      const std::string& before = "") {
  for (size_t l = 0; l < page.size(); ++l) {
    const std::vector<std::string>& line = page[l];
    for (size_t t = 0; t + 1 < line.size(); ++t) {
      if (line[t] != word) continue;
      if (!before.empty()) {
        const std::string* prev =
            t > 0 ? &line[t - 1] : (l > 0 && !page[l - 1].empty() ? &page[l - 1].back() : nullptr);
        if (!prev || *prev != before) continue;
      }
      if (accept(line[t + 1])) return line[t + 1];
    }
  }
  return std::nullopt;
}

// Line 1's names checked against the page's words: each token the page prints otherwise is
// replaced by the page's word, the rest of the line moved to make room; then a word the page
// prints right after line 1's last names, where line 1 has room for it, is added.
void witness_names(std::string& l1, const std::vector<std::vector<std::string>>& page,
                   const MrzLineReading& reading) {
  std::vector<std::string> words;
  for (const auto& line : page)
    words.insert(words.end(), line.begin(), line.end());
  if (words.empty()) return;
  const auto room = [&]() { return l1.size() - (l1.find_last_not_of('<') + 1); };
  std::vector<Token> tokens = name_tokens(l1);
  // The last name cut short or misread, where the page prints it right after the name before
  // it (MARIA<OI for MARIA OLIVIA): the same first letter, the letters read in its order.
  if (tokens.size() >= 2 &&
      std::find(words.begin(), words.end(), tokens.back().text) == words.end()) {
    const Token& last = tokens.back();
    const auto follows = [&](const std::string& next) {
      if (next[0] != last.text[0] || next.size() < last.text.size() ||
          next.size() - last.text.size() > room())
        return false;
      size_t at = 0;
      for (char c : next)
        if (at < last.text.size() && last.text[at] == c) ++at;
      return at == last.text.size();
    };
    if (const auto next = word_after(page, tokens[tokens.size() - 2].text, follows))
      l1.replace(last.at, next->size(), *next);
  }
  for (size_t k = 0; k < tokens.size(); ++k) {
    tokens = name_tokens(l1);
    const Token& t = tokens[k];
    const std::string_view following = k + 1 < tokens.size() ? tokens[k + 1].text : "";
    const auto w = witness_for(t, following, room(), words, reading);
    if (!w) continue;
    std::string rest = l1.substr(t.at + t.text.size());
    std::string next = l1.substr(0, t.at) + *w;
    if (w->size() < t.text.size()) next += std::string(t.text.size() - w->size(), '<');
    next += rest;
    next.resize(kTd3Length, '<');
    l1 = std::move(next);
  }
  // A name that line 1 lost altogether, printed after its last names (MIN<JUN read MIN<<<).
  tokens = name_tokens(l1);
  if (tokens.size() < 2) return;
  const auto fits = [&](const std::string& more) {
    return more.size() >= 2 && end_of(tokens.back()) + 1 + more.size() <= kTd3Length;
  };
  if (const auto more = word_after(page, tokens.back().text, fits, tokens[tokens.size() - 2].text))
    l1.replace(end_of(tokens.back()) + 1, more->size(), *more);
}

// The issuing state is most often the holder's nationality: a line 1 that shows it one place
// early lost the filler (or type letter) before it, or its document code and that filler.
void shift_issuing_state(std::string& l1, const std::string& l2) {
  const std::string_view state = std::string_view(l2).substr(10, 3);
  if (l1.compare(2, 3, state) == 0) return;
  if (l1.compare(1, 3, state) == 0 && (l1[0] == 'P' || l1[0] == 'V'))
    l1.insert(1, 1, '<');
  else if (l1.compare(0, 3, state) == 0)
    l1.insert(0, "P<");
  l1.resize(kTd3Length, '<');
}

std::string settle_line1(const MrzLineReading& reading,
                         const std::vector<std::vector<std::string>>& page) {
  std::string read = most_likely_text(reading);
  std::string l1;
  // A character with no letter among its look-alikes stands where a filler may.
  for (size_t i = 0; i < reading.size() && i < kTd3Length; ++i) {
    const Options o = options(reading[i], line1_kind(i));
    l1 += o.empty() ? '<' : o.front().first;
  }
  read.resize(std::min(read.size(), kTd3Length));
  l1.resize(kTd3Length, '<');
  read.resize(kTd3Length, '<');
  clear_after_names(l1, read);
  clear_after_second_separator(l1);
  clear_filler_tail(l1);
  witness_names(l1, page, reading);
  return l1;
}

}  // namespace

MrzLineReading decode_mrz_steps(std::span<const float> scores, size_t steps) {
  constexpr size_t kColumns = kMrzSymbols + 1;
  MrzLineReading read;
  std::vector<size_t> starts;  // the step at which each character was first emitted
  size_t prev = 0;
  for (size_t t = 0; t < steps && (t + 1) * kColumns <= scores.size(); ++t) {
    const float* row = scores.data() + t * kColumns;
    size_t best = 0;
    for (size_t k = 1; k < kColumns; ++k)
      if (row[k] > row[best]) best = k;
    if (best != 0) {
      if (best != prev) {
        read.emplace_back();
        starts.push_back(t);
      }
      MrzCharacter& ch = read.back();
      for (size_t k = 0; k < kMrzSymbols; ++k)
        ch.p[k] = std::max(ch.p[k], row[k + 1]);
    }
    prev = best;
  }
  // The zone is monospaced: characters start about a pitch apart, and a gap of several pitches
  // after a filler (or what fillers are misread as) holds the rest of a run of fillers that the
  // decoding merged into one character, having seen no blank between them.
  if (read.size() < kLeastForPitch) return read;
  std::vector<size_t> gaps;
  for (size_t i = 1; i < starts.size(); ++i)
    gaps.push_back(starts[i] - starts[i - 1]);
  std::vector<size_t> sorted = gaps;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double pitch = std::max<double>(1, sorted[sorted.size() / 2]);
  MrzLineReading out;
  for (size_t i = 0; i < read.size(); ++i) {
    out.push_back(read[i]);
    if (i + 1 == read.size()) break;
    const auto missing = static_cast<long>(std::lround(double(gaps[i]) / pitch)) - 1;
    if (double(gaps[i]) < kGapPitches * pitch || !filler_misread(most_likely(read[i]))) continue;
    for (long k = 0; k < missing && out.size() < kTd3Length + 2; ++k)
      out.push_back(read[i]);
  }
  return out;
}

MrzLineReading mrz_reading_of_text(std::string_view text) {
  MrzLineReading out;
  for (char c : text)
    if (symbol(c) >= 0) out.push_back(certain(c));
  return out;
}

std::string most_likely_text(const MrzLineReading& line) {
  std::string out;
  for (const MrzCharacter& ch : line)
    out += most_likely(ch);
  return out;
}

std::vector<std::vector<std::string>> page_name_words(const std::vector<std::string>& lines) {
  // A line mostly of Latin capitals (marks dropped, as the zone drops them): at least this share
  // of its characters other than blanks and punctuation.
  constexpr double kLatinShare = 0.8;
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : lines) {
    const std::string folded = unicode::without_marks(line);
    if (folded.find('<') != std::string::npos) continue;  // an MRZ line
    size_t capitals = 0, others = 0;
    for (char32_t c : unicode::to_u32(folded)) {
      if (c >= U'A' && c <= U'Z')
        ++capitals;
      else if (c != U' ' && c != U',' && c != U'-' && c != U'.' && c != U'/')
        ++others;
    }
    if (capitals == 0 || double(capitals) < kLatinShare * double(capitals + others)) continue;
    std::vector<std::string> words;
    std::string word;
    for (char c : folded + ' ') {
      if (is_letter(c)) {
        word += c;
      } else {
        if (word.size() >= 2) words.push_back(word);
        word.clear();
      }
    }
    if (!words.empty()) out.push_back(std::move(words));
  }
  return out;
}

bool td3_line1_shape(std::string_view l) {
  if (l.size() != kTd3Length || (l[0] != 'P' && l[0] != 'V')) return false;
  for (size_t i = 1; i < kTd3Length; ++i)
    if (!is_letter(l[i]) && l[i] != '<') return false;
  // Fillers part the names or end them (a heading of capitals has none).
  return std::count_if(l.begin() + kNamesStart, l.end(), is_letter) >= 2 &&
         l.find('<', kNamesStart) != std::string_view::npos;
}

SettledMrz settle_td3(const MrzLineReading& line1, const MrzLineReading& line2,
                      const std::vector<std::vector<std::string>>& page_words) {
  SettledMrz out;
  out.line1 = settle_line1(line1, page_words);
  for (size_t i = 0; i < line1.size() && i < kTd3Length; ++i) {
    const char c = most_likely(line1[i]);
    if (out.line1[i] == c)
      out.line1_certainty = std::min(out.line1_certainty, line1[i].p[symbol(c)]);
  }
  if (auto l2 = settle_line2(line2)) {
    taiwan_id_letter(*l2);
    out.line2 = std::move(*l2);
    shift_issuing_state(out.line1, out.line2);
    out.sound = td3_line1_shape(out.line1);
  } else {
    out.line2 = most_likely_text(line2);
    if (out.line2.size() == kTd3Length) {
      for (size_t i = 0; i < kTd3Length; ++i) {
        const Options o = options(line2[i], line2_kind(i));
        if (!o.empty()) out.line2[i] = o.front().first;
      }
    }
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> repair_td3_lines(std::string_view line1,
                                                                    std::string_view line2,
                                                                    int current_year) {
  const MrzLineReading l1 = mrz_reading_of_text(line1);
  const MrzLineReading l2 = mrz_reading_of_text(line2);
  SettledMrz s = settle_td3(l1, l2, {});
  std::string read1 = most_likely_text(l1);
  read1.resize(std::min(read1.size(), kTd3Length));
  read1.resize(kTd3Length, '<');
  if (!s.line2.size() || (s.line1 == read1 && s.line2 == most_likely_text(l2))) return std::nullopt;
  const bool line2_settled =
      s.line2.size() == kTd3Length && parse_td3_mrz(s.line1, s.line2, current_year).valid;
  if (!line2_settled) return std::nullopt;
  return std::make_pair(std::move(s.line1), std::move(s.line2));
}

}  // namespace qjv
