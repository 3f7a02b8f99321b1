#pragma once
// What a passport page gives beyond its MRZ: the Chinese name, the printed Latin name, and the
// two MRZ lines themselves (parsing and checking them is left to the mapping).
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "engine/rules/line_shapes.hpp"

namespace qjv::rules {

// Index of the lowest line holding a signature marker ("持照", "簽名", "SIGNATURE", ...).
std::optional<size_t> find_signature_marker(const Lines& lines);

// Chinese name lines in line order, only those after `marker` when one is given.
std::vector<std::string> collect_name_candidates(const Lines& lines, std::optional<size_t> marker);

// Fields chinese_name, chinese_name_candidates, english_name_visible (each only when found),
// the MRZ lines, and the type Passport.
EngineResult apply_passport_rules(const Lines& lines);

}  // namespace qjv::rules
