/*
 * Reads the environment switches and sends diagnostic lines straight to the standard error
 * descriptor, past any stdio buffering.
 */
#include "preprocess/debug.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "text/unicode.hpp"

namespace qjv {

bool debug_switch_on(const char* variable) {
  const char* v = std::getenv(variable);
  return v != nullptr && unicode::is_valid_utf8(v);
}

void debug_print(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    // An interrupted write is retried with the same bytes; a short one resumes where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace qjv
