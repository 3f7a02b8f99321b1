#pragma once
// Diagnostic switches of the pipeline: each QJV_DEBUG_* variable turns on one group of lines on
// standard error. A switch is on when its variable is set to valid UTF-8, the empty value
// included. The lines carry sizes, scores and sides only, never text read from a document.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qjv {

inline constexpr const char* kDebugSteps = "QJV_DEBUG_STEPS";
inline constexpr const char* kDebugFace = "QJV_DEBUG_FACE";
inline constexpr const char* kDebugRed = "QJV_DEBUG_RED";
inline constexpr const char* kDebugMrz = "QJV_DEBUG_MRZ";
inline constexpr const char* kDebugHalf = "QJV_DEBUG_HALF";
inline constexpr const char* kDebugCard = "QJV_DEBUG_CARD";

bool debug_switch_on(const char* variable);

// Writes the line and a line feed to standard error in one write; a failed write is ignored.
void debug_print(std::string_view line);

// "Some(v)" or "None".
template <typename T>
std::string debug_optional(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace qjv
