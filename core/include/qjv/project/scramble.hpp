#pragma once
// The reversible byte scramble of project files, and its key setting.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qjv/common/result.hpp"

namespace qjv {

// 32 bytes; byte i of a file is XORed with entry i mod 32. Files can only be read back with the
// key that wrote them.
using ScrambleKey = std::array<std::uint8_t, 32>;

// The environment variable that overrides the built-in key (64 hexadecimal digits).
inline constexpr std::string_view SCRAMBLE_KEY_ENV = "QJV_SCRAMBLE_KEY";

// The built-in key. Never change it: every project file written without the setting uses it.
inline constexpr ScrambleKey DEFAULT_SCRAMBLE_KEY = {
    0xde, 0xa6, 0x05, 0x03, 0xec, 0x07, 0x9c, 0x6c, 0x4c, 0x5d, 0x78, 0x1e, 0x16, 0x45, 0xf8, 0x80,
    0x95, 0x47, 0x9f, 0x3f, 0xa6, 0x44, 0x3c, 0x7a, 0x89, 0x18, 0x54, 0x1d, 0x40, 0x19, 0x74, 0x97,
};

// Exactly 64 hexadecimal digits (either case), nothing around them.
Result<ScrambleKey> parse_scramble_key(std::string_view hex);

// The key in force at start-up, given the raw value of QJV_SCRAMBLE_KEY (nullopt when unset).
// A value that is set but malformed is an error naming the variable, never the built-in key.
Result<ScrambleKey> scramble_key_from_setting(std::optional<std::string_view> value);

// Applies the scramble in place; applying it twice gives the input back.
void scramble_in_place(std::string& bytes, const ScrambleKey& key);

}  // namespace qjv
