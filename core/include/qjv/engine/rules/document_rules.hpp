#pragma once
// From the recognised lines of one image to the engine's result: decide the kind when the caller
// leaves it open, then apply the passport or permit rules.
#include <cstdint>
#include <optional>

#include "qjv/engine/engine.hpp"
#include "qjv/engine/rules/line_shapes.hpp"

namespace qjv::rules {

// Passport or Taibaozheng from the text, falling back to the class hint; nothing when neither
// shows.
std::optional<DocType> classify_lines(const Lines& lines, DocumentClass class_hint);

// A requested Passport or Taibaozheng forces those rules, IdCard and Unrecognized give an empty
// result of that type, and nullopt classifies first; NotTarget when nothing is recognised.
EngineOutcome apply_document_rules(const Lines& lines, DocumentClass class_hint,
                                   std::optional<DocType> requested_type);

}  // namespace qjv::rules
