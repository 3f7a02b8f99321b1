#pragma once
// The reading engine's error. It offers only its display text; callers show or log that text and
// branch on `kind`.
#include <cstdint>
#include <string>

namespace qjv {

struct RecognitionError {
  enum class Kind : uint8_t { NotTarget, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // Failed only

  static RecognitionError not_target() { return {Kind::NotTarget, {}}; }
  static RecognitionError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  // "not a target document" / "recognition failed: {message}"
  std::string display() const;
};

}  // namespace qjv
