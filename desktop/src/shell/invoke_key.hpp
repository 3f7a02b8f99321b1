#pragma once
// The per-launch invoke key: 16 random bytes written as 20 Z85 characters. It is placed only into
// the bridge script and never stored.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qjv/common.hpp"

namespace qjv {

// Z85 of a byte string whose length is a multiple of 4.
std::string z85_encode(std::string_view bytes);

// Draws 16 bytes from the system random source; the error names the failure.
Result<std::string> make_invoke_key();

// Compares in time independent of where the texts differ.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace qjv
