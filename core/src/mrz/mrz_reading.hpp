#pragma once
// Reading a TD3 zone (2 x 44 characters) from what a recogniser saw: each character as a set of
// likelihoods over the zone's alphabet, settled by what the format fixes. Line 2's fields each
// admit one kind of character and carry check digits; line 1 opens with its document code and
// issuing state and ends its names with fillers; the page prints the names once more. A line
// known only as text takes part too, each character certain and its look-alikes possible.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text_helpers.hpp"

namespace qjv {

// The zone's characters, the filler first.
inline constexpr std::string_view kMrzAlphabet = "<0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr size_t kMrzSymbols = 37;
inline constexpr size_t kTd3Length = 44;

// One character of a line as read: the likelihood of each character of kMrzAlphabet.
struct MrzCharacter {
  std::array<float, kMrzSymbols> p{};
};
using MrzLineReading = std::vector<MrzCharacter>;

// Greedy CTC decoding of `steps` rows of 1 + kMrzSymbols scores (the blank first, then the
// alphabet in order): each character emitted keeps, for every character of the alphabet, the
// highest score it had over the steps that emitted it.
MrzLineReading decode_mrz_steps(std::span<const float> scores, size_t steps);

// A line read as text (blanks dropped; characters outside the alphabet dropped): each character
// certain, its look-alikes (0 and O, 1 and I, 5 and S, a filler and K...) possible.
MrzLineReading mrz_reading_of_text(std::string_view text);

// The most likely character of each position.
std::string most_likely_text(const MrzLineReading& line);

// The page's lines in Latin capitals, each as its words (at least two letters): the holder's
// names are among them, printed once more outside the zone.
std::vector<std::vector<std::string>> page_name_words(const std::vector<std::string>& lines);

// The two lines as settled. `sound`: line 2 passes every check digit with a sex and a
// nationality of their kinds, and line 1 is shaped as one (document code P or V, a type letter
// or filler, an issuing state, names).
struct SettledMrz {
  std::string line1, line2;
  bool sound = false;
  // No check digit covers line 1: how sure the recogniser was of it, the least likelihood of a
  // character it read as it stands (1 for a line known only as text).
  float line1_certainty = 1;
};

// Line 2 of 44 characters that passes every check digit, the likeliest such reading (a character
// read twice or dropped is put right where exactly one reading passes); line 1 with its kinds
// kept, misread fillers past its names made fillers again, and its names checked against the
// page's words. Lines that cannot be settled come back as read (line 1 padded with fillers),
// unsound.
SettledMrz settle_td3(const MrzLineReading& line1, const MrzLineReading& line2,
                      const std::vector<std::vector<std::string>>& page_words);

// Line 1 is shaped as a TD3 line 1.
bool td3_line1_shape(std::string_view line);

// The two text lines, blanks removed, settled as settle_td3 settles them without a page; nothing
// when they pass as they are or cannot be settled.
std::optional<std::pair<std::string, std::string>> repair_td3_lines(
    std::string_view line1, std::string_view line2, int current_year = local_current_year());

}  // namespace qjv
