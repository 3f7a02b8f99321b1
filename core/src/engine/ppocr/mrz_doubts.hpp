#pragma once
// Signs that an MRZ which passes its check digits was still misread: line 1's names are under no
// check digit, and the page prints them once more.
#include <string>

#include "engine/rules/line_shapes.hpp"

namespace qjv {

// Line 1 (44 characters) names the holder with a word that lacks one or two letters of a word
// the page prints in Latin capitals (`lines`: the page's lines as read), and the page does not
// print the word as line 1 has it.
bool names_short_of_page(const std::string& l1, const rules::Lines& lines);

// A line of the page prints line 1's last names followed by one more name, and line 1 ends in
// fillers with room for it.
bool names_end_before_page(const std::string& l1, const rules::Lines& lines);

}  // namespace qjv
