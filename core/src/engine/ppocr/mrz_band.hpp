#pragma once
// Where a look's boxes show the MRZ, its two lines read as MRZ lines. On photographs the detector
// often stops an MRZ line short or splits it where its fillers run (thin marks, faint under blur
// or shade), and a page lying askew gives line boxes that hold part of the other line; read again,
// each line is taken whole, as long as 44 characters are, straightened, and read with the zone's
// alphabet only.
#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ppocr/text_detector.hpp"
#include "engine/ppocr/text_recognizer.hpp"
#include "mrz/mrz_reading.hpp"

namespace qjv {

// Text that may be part of an MRZ line: at least `min_characters` of "A"-"Z", "0"-"9" and "<"
// (a filler read as 人, 八, 〈 or 《 counts as one; blanks aside), at most two other characters,
// and a digit or a filler among them (headings are capitals only).
bool is_partial_mrz_text(std::string_view text, size_t min_characters = 10);

// The two lines of an MRZ in an image, each widened to a whole line: line 1 above line 2.
struct MrzPair {
  std::array<TextBox, 2> lines;
  double pitch = 0;  // the character pitch, in pixels
};

// The MRZ among a look's boxes (texts read from each, in the same order): line 2 is the lowest row
// shaped as one (digits among MRZ characters), line 1 the row above it shaped as one (P or V, a
// type letter or filler, the issuing state); a line not read at all is sought where it would lie.
// Nothing when no row may be part of an MRZ.
std::optional<MrzPair> find_mrz_pair(cv::Size image, const std::vector<TextBox>& boxes,
                                     const std::vector<std::string>& texts);

// The part of the image that holds both lines with room around them.
cv::Rect mrz_band_region(cv::Size image, const MrzPair& pair);

// Where the two lines lie in a band image (8-bit RGB) that holds them with room around them: the
// ink (the darkest strokes, darker than their surroundings) is straightened, the angle found where
// its rows are sharpest, and each line is the run of rows around the strongest row of ink near
// where the boxes put it (`centres`: the rows of the lines' middles in the band as it is), as
// wide as its ink runs. `pitch`: the character pitch in pixels.
struct MrzBandLines {
  float degrees = 0;  // turn the band counter-clockwise by this much (rotate_onto_canvas) first
  std::array<TextBox, 2> lines;  // in the turned band, line 1 first
};
std::optional<MrzBandLines> locate_mrz_lines(const cv::Mat& band, double pitch,
                                             std::array<double, 2> centres);

// The recognition model's classes that stand for the zone's characters: the blank first (column
// 0), then each class with the character of kMrzAlphabet it counts for (a filler's look-alikes
// count as fillers).
struct MrzClasses {
  std::vector<size_t> classes;  // model class numbers, the blank first
  std::vector<int> symbol;      // for each, its place in kMrzAlphabet (-1: the blank)
};
MrzClasses mrz_classes(const std::vector<std::string>& dictionary);

// One line's reading: the scores of `classes` folded into the zone's alphabet and decoded.
MrzLineReading mrz_line_reading(const ClassScores& scores, const MrzClasses& classes);

// The MRZ that a look's boxes show (texts read from each, in the same order), its lines read as
// MRZ lines: the band around them straightened, brought to the recogniser's line height and read
// with the zone's alphabet (one line reading, no model pass). Nothing when the boxes show no MRZ
// or the recogniser fails.
std::optional<std::array<MrzLineReading, 2>> read_mrz_band(PpOcrEngine& engine, const cv::Mat& rgb,
                                                           const std::vector<TextBox>& boxes,
                                                           const std::vector<std::string>& texts);

}  // namespace qjv
