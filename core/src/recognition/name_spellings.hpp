#pragma once
// Whether a romanised name spells a Chinese one syllable by syllable, under every romanisation
// printed on Taiwan passports and permits. The consistency check of names.hpp gives no verdict on
// many names (a surname outside its table, a reading without a consonant class, a given name
// compared by its first sound only); this judges every character.
#include <string>
#include <vector>

#include "recognition/names.hpp"

namespace qjv {

// How the readings of a character are spelled in names, upper-cased: the syllables of
// hanzi_to_romanized, Hanyu Pinyin (ü as U, V or YU), Tongyong Pinyin, and Wade-Giles' own forms
// that the syllables leave out (I for yi, YEN for yan, YU for you, TZU for zi, SSU for si).
// Empty for a character without a reading.
std::vector<std::string> name_spellings(char32_t cp);

// Surname words spell the leading characters and given-name words the rest, each word one to
// three characters run together (OUYANG, YIWEI); a surname character may also take its table
// spelling and a character without a reading fits any piece. None when they do, else the part
// that fails: Surname when the surname words spell no leading characters, GivenName otherwise.
// Pairs that line up one word to a character name the first word that fails.
NameReviewReason spelling_disagreement(const std::u32string& chars,
                                       const std::vector<std::string>& surname,
                                       const std::vector<std::string>& given);

}  // namespace qjv
