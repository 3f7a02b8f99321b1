/*
 * Renders a recognition error as display text; the message appears only for Failed.
 */
#include "engine/engine_errors.hpp"

#include <fmt/core.h>

namespace qjv {

std::string RecognitionError::display() const {
  switch (kind) {
    case Kind::NotTarget:
      return "not a target document";
    case Kind::Failed:
      break;
  }
  return fmt::format("recognition failed: {}", message);
}

}  // namespace qjv
