#pragma once
// The MRZ read again row by row. On photographs the detector often stops an MRZ line short or
// splits it where its fillers run (thin marks, faint under blur or shade), and the recogniser then
// reads only part of the line; boxes of skewed lines hold part of their neighbour. Read again, the
// rows are taken whole, as long as a 44-character line is.
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ppocr/text_detector.hpp"

namespace qjv {

// Text that may be part of an MRZ line: at least ten of "A"-"Z", "0"-"9" and "<" (blanks aside),
// at most two other characters, and a digit or a filler among them (headings are capitals only).
bool is_partial_mrz_text(std::string_view text);

// The part of an image around the partial MRZ lines among `boxes` (texts read from each, in the
// same order), reaching as far right as a whole line would and far enough up and down to hold the
// line that went unread; nothing when no box holds part of an MRZ line.
std::optional<cv::Rect> mrz_region(cv::Size image, const std::vector<TextBox>& boxes,
                                   const std::vector<std::string>& texts);

// A row of an MRZ: one box over the whole line, and the texts of the boxes it joins, left to
// right (empty for a line that was sought where none was read).
struct MrzRow {
  TextBox box;
  std::string joined;
};

// The rows of `boxes` (boxes that share most of their height) whose joined text may be part of
// an MRZ line, each widened to the whole line, top to bottom; where one row alone is found, the
// other line is sought where it would lie.
std::vector<MrzRow> mrz_rows(cv::Size image, const std::vector<TextBox>& boxes,
                             const std::vector<std::string>& texts);

}  // namespace qjv
