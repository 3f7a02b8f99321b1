#pragma once
// Readable model states in test failures.
#include <ostream>

#include "qjv/local_model.hpp"

namespace qjv {

inline void PrintTo(const ModelStatus& status, std::ostream* os) {
  *os << to_json(status).dump();
}

}  // namespace qjv
