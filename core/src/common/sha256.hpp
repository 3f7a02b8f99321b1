#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits.
#include <string>
#include <string_view>

namespace qjv {

std::string sha256_hex(std::string_view bytes);

}  // namespace qjv
