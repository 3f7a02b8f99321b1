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

std::string DownloadError::display() const {
  switch (kind) {
    case Kind::FileNotFound:
      return fmt::format("file not found: {}", message);
    case Kind::HashMismatch:
      return fmt::format("hash mismatch: expected {}, got {}", expected, actual);
    case Kind::Io:
      return fmt::format("IO error: {}", message);
    case Kind::NoDigest:
      return fmt::format(
          "no SHA-256 digest for {}: none configured and none announced by the model hub", message);
    case Kind::Cancelled:
      return "已取消下載";
    case Kind::Network:
      break;
  }
  return fmt::format("network error: {}", message);
}

}  // namespace qjv
