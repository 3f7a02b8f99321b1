/*
 * Reads the scramble key from hexadecimal text and XORs a buffer with it, repeating the key from
 * the buffer's start. XOR undoes itself, so a second call with the same key restores the bytes.
 */
#include "project/scramble.hpp"

#include <fmt/format.h>

namespace qjv {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<ScrambleKey> parse_scramble_key(std::string_view hex) {
  if (hex.size() != 64)
    return fail(fmt::format("expected 64 hexadecimal digits, got {} characters", hex.size()));
  ScrambleKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return fail(std::string("expected 64 hexadecimal digits, found another character"));
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

Result<ScrambleKey> scramble_key_from_setting(std::optional<std::string_view> value) {
  // Only an absent setting selects the default; an empty one goes to the parser and fails its
  // length check.
  if (!value) return DEFAULT_SCRAMBLE_KEY;
  auto key = parse_scramble_key(*value);
  // The value itself is a secret: the message never repeats it.
  if (!key) return fail(fmt::format("invalid {}: {}", SCRAMBLE_KEY_ENV, key.error()));
  return key;
}

void scramble_in_place(std::string& bytes, const ScrambleKey& key) {
  // Whole key-sized blocks first: the inner loop has a fixed length and vectorises.
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + key.size() <= n; i += key.size()) {
    for (size_t j = 0; j < key.size(); ++j)
      p[i + j] ^= key[j];
  }
  // The tail starts again at key[0], as each block does, so byte i meets key[i % key.size()]
  // throughout.
  for (size_t j = 0; i < n; ++i, ++j)
    p[i] ^= key[j];
}

}  // namespace qjv
