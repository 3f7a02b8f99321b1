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

struct NameCandidate {
  std::string text;         // trimmed
  bool label_like = false;  // holds the last character of a label (照, 碼)
};

// Chinese name lines in line order, only those after `marker` when one is given. A line holding
// the last character of a label is one only within two lines of `latin_line`, the Latin name's.
std::vector<NameCandidate> collect_name_candidates(const Lines& lines, std::optional<size_t> marker,
                                                   std::optional<size_t> latin_line);

// Fields chinese_name (the first candidate not label_like), chinese_name_candidates,
// english_name_visible (each only when found), the MRZ lines, and the type Passport.
EngineResult apply_passport_rules(const Lines& lines);

}  // namespace qjv::rules
