/*
 * Undoes the scramble on the stored prompt bytes and repairs the result into well-formed UTF-8.
 */
#include "vlm/prompts.hpp"

#include "qjv/project.hpp"
#include "qjv/text.hpp"

namespace qjv {

std::string unscramble_text(std::span<const std::uint8_t> stored) {
  std::string bytes(stored.begin(), stored.end());
  scramble_in_place(bytes, DEFAULT_SCRAMBLE_KEY);
  return unicode::to_utf8(unicode::to_u32(bytes));
}

const Prompts& prompts() {
  // Filled by position: the order must match the members of Prompts, or a question is asked under
  // another's name.
  static const Prompts p{
      unscramble_text(prompt_data::DETECT_PROMPT),
      unscramble_text(prompt_data::PASSPORT_PROMPT),
      unscramble_text(prompt_data::MRZ_PROMPT),
      unscramble_text(prompt_data::NAME_PROMPT),
      unscramble_text(prompt_data::TAIBAOZHENG_PROMPT),
  };
  return p;
}

}  // namespace qjv
