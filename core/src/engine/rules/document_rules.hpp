#pragma once
// From the recognised lines of one image to the engine's result: decide the kind when the caller
// leaves it open, then apply the passport or permit rules.
#include <cstdint>
#include <optional>

#include "engine/engine.hpp"
#include "engine/rules/line_shapes.hpp"

namespace qjv::rules {

// Passport or Taibaozheng from the text, falling back to the class hint; nothing when neither
// shows.
std::optional<DocType> classify_lines(const Lines& lines, DocumentClass class_hint);

// requested_type 0 and 1 force the rules, 2 and 3 give an empty result of that type, and any
// other value (kDecideDocType) classifies first; NotTarget when nothing is recognised.
EngineOutcome apply_document_rules(const Lines& lines, DocumentClass class_hint,
                                   uint8_t requested_type);

}  // namespace qjv::rules
