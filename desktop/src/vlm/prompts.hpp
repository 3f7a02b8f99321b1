#pragma once
// The local model's five questions. They are built in scrambled (with the built-in scramble key,
// which they were written with whatever key the project files use) and turned into text once,
// on first use.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qjv {

namespace prompt_data {
extern const std::vector<std::uint8_t> DETECT_PROMPT;
extern const std::vector<std::uint8_t> PASSPORT_PROMPT;
extern const std::vector<std::uint8_t> MRZ_PROMPT;
extern const std::vector<std::uint8_t> NAME_PROMPT;
extern const std::vector<std::uint8_t> TAIBAOZHENG_PROMPT;
}  // namespace prompt_data

struct Prompts {
  std::string detect;       // answer names "passport", "taibaozheng" or "id_card"
  std::string passport;     // JSON with the passport keys
  std::string mrz;          // JSON with "mrz_line1" and "mrz_line2"
  std::string name;         // JSON with "chinese_name", or the name as text
  std::string taibaozheng;  // JSON with the permit keys
};

const Prompts& prompts();

// Stored bytes to text: the scramble undone, invalid UTF-8 replaced by U+FFFD.
std::string unscramble_text(std::span<const std::uint8_t> stored);

}  // namespace qjv
