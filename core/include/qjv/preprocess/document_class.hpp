#pragma once
#include <cstdint>

namespace qjv {

// The preprocessing's first guess at what an image shows.
enum class DocumentClass : uint8_t { TaiwanPassport = 0, TaibaoZheng = 1, Unknown = 2 };

}  // namespace qjv
