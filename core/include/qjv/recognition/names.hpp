#pragma once
// Whether a row's Chinese and romanised names plausibly name the same person, and the
// romanisation rules behind it (Wade-Giles-style spellings plus common variants).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qjv/columns.hpp"

namespace qjv {

// Which comparison found the two names to disagree; the page names it to the operator.
enum class NameReviewReason {
  None,
  FewerCharacters,  // fewer Han characters than English name words
  Surname,          // a surname word is no spelling of its character
  GivenName,        // a given-name word starts with a sound no reading of its character has
  Simplified,       // a Taiwan passport's name keeps a Simplified-only character
  StandIn,   // a Taiwan passport's name holds 鐘 or 杰, which the text models read for 鍾, 傑
  Uncommon,  // a Taiwan passport's name holds a character outside Taiwan's common use (顔 for 顏)
};

NameReviewReason name_review_reason(const ResultRow& row);

// "count", "surname", "given", "simplified", "stand_in", "uncommon"; empty for None.
std::string_view name_review_reason_key(NameReviewReason reason);

// Sets `name_review` to "1" when `chinese_name` and `english_name` disagree, or when a Taiwan
// passport's `chinese_name` still holds a Simplified-only character, a stand-in (鐘, 杰) or a
// character outside Taiwan's common use; removes it otherwise.
void check_name_consistency(ResultRow& row);

// Distinct upper-case romanised syllables of every reading of one character.
std::vector<std::string> hanzi_to_romanized(char32_t cp);
// Accepted spellings of a frequent surname character; none for other characters.
std::optional<std::vector<std::string>> surname_variants(char32_t cp);
// Coarse class of the first sound ('S' for CH, HS, TS, ZH, SH...), none for vowels.
std::optional<char> initial_consonant_class(std::string_view text);
// Maximal runs of ASCII letters, upper-cased.
std::vector<std::string> split_name_words(std::string_view text);
// Upper-cased, ",", "-" and "." as blanks, single blanks between words.
std::string name_compare_key(std::string_view text);

// The name read on the visible page replaces the MRZ one when it is the same name.
void reconcile_visible_english_name(ResultRow& row);
// Picks among the recognised Chinese name candidates the one matching the English name best.
void choose_chinese_name(ResultRow& row);
// Taiwan passports print the name in Traditional characters, while the text models often read
// the Simplified form (黄 for 黃): on a row whose MRZ names the issuing state TWN, each
// Simplified-only character of `chinese_name` with one Traditional form takes that form.
void write_taiwan_name_in_traditional(ResultRow& row);

}  // namespace qjv
