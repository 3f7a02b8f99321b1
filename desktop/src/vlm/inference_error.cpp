/*
 * Builds the display text by kind: Io and Api append the stored message, NoResponse ignores it.
 */
#include "vlm/inference_error.hpp"

#include <fmt/core.h>

namespace qjv {

std::string InferenceError::display() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("IO error: {}", message);
    case Kind::NoResponse:
      return "No response content";
    case Kind::Api:
      break;
  }
  return fmt::format("API error: {}", message);
}

}  // namespace qjv
