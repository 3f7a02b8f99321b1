/*
 * Draws a random key from the system, writes it as Z85 text and compares two such texts.
 */
#include "shell/invoke_key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace qjv {

namespace {
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  // Only whole groups of 4 are read: 16 bytes give 20 characters, and a shorter tail would be
  // dropped.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
      v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
    char chunk[5];
    // Remainders come lowest digit first, so the chunk fills from the back: the bytes 0, 0, 0, 86
    // give 00011.
    for (int k = 4; k >= 0; --k) {
      chunk[k] = kZ85[v % 85];
      v /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

Result<std::string> make_invoke_key() {
  std::string bytes(16, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may return fewer bytes than asked, so each call continues at got.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("random source failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes);
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace qjv
