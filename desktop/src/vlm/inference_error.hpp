#pragma once
// Why the local model gave no answer. It offers only its display text; callers show or log that
// text and branch on `kind`.
#include <cstdint>
#include <string>
#include <system_error>

namespace qjv {

struct InferenceError {
  enum class Kind : uint8_t { Io, NoResponse, Api };
  Kind kind = Kind::Api;
  std::string message;  // Io: the I/O error's own text; Api: the message

  static InferenceError io(std::string os_error_text) {
    return {Kind::Io, std::move(os_error_text)};
  }
  static InferenceError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static InferenceError no_response() { return {Kind::NoResponse, {}}; }
  static InferenceError api(std::string message) { return {Kind::Api, std::move(message)}; }
  // "IO error: {}" / "No response content" / "API error: {}"
  std::string display() const;
};

}  // namespace qjv
