#pragma once
// Random version-4 UUIDs from the operating system's entropy source.
#include <string>

namespace qjv {

// Hyphenated lower-case form, 36 characters.
std::string new_uuid_v4();

// The first `n` characters of a new UUID (n <= 8 gives only hexadecimal digits).
std::string random_uuid_prefix(size_t n);

}  // namespace qjv
