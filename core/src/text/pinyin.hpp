#pragma once
// Mandarin readings of Han characters, from the Unihan database (generated at build time).
#include <string>
#include <vector>

namespace qjv {

// Plain lower-case readings without tone marks ("ü" kept), main reading first, no repeats;
// empty for a character without a reading.
std::vector<std::string> hanzi_pinyin_readings(char32_t cp);

}  // namespace qjv
