#pragma once
// Misreads of a TD3 zone that its check digits can settle: a character or two read twice (a line
// 2 of 45 or 46), a character dropped (43), and digits and letters taken for each other where the
// field admits only one kind; on a Taiwan passport, the identity number's first letter read as a
// digit, which its own checksum settles.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/text_helpers.hpp"

namespace qjv {

// The two lines, blanks removed, as the one reading that passes every check digit; nothing when
// the lines pass as they are, or when no such reading or more than one exists. Line 1 never
// holds digits, so a digit there becomes the letter it is mistaken for; past its names, misread
// fillers become fillers again.
std::optional<std::pair<std::string, std::string>> repair_td3_lines(
    std::string_view line1, std::string_view line2, int current_year = local_current_year());

}  // namespace qjv
