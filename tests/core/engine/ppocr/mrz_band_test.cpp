// Where a look's boxes show the MRZ: which texts are partial MRZ lines, the two lines widened to
// whole lines, and the band around them. Geometry from a photograph whose detector boxes stopped
// where the fillers run.
#include "engine/ppocr/mrz_band.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(MrzBandLines, PartialLinesAreToldFromPageText) {
  const std::pair<const char*, bool> cases[] = {
      {"P<CANDUBOIS<<OLIVIA<", true},
      {"L7PYF82570CAN8108142M2", true},
      {"P<JPNSMITH<<ANNAKMARIA·", true},  // a filler read as K and a mark
      {"<<<<<<<<<<<<<<<", true},
      {"P人CANDUBOIS人人OLIVIA", true},      // fillers read as a Chinese character
      {"REPUBLICOF CHINA PASSPORT", false},  // capitals only: a heading
      {"MINISTRYOFFOREIGNAFFAIRS", false},
      {"Passport No. / No du passeport", false},
      {"L7PYF8257", false},    // the passport number alone
      {"14 AUG 1981", false},  // a date
      {"中華民國 護照 P<TWN<<", false},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(is_partial_mrz_text(text), want) << text;
}

// Boxes and texts of a 1960 x 1540 photograph: both MRZ lines stop about 40 % short (the whole
// lines run from x = 371 to about 1570), and page text above them.
const std::vector<TextBox> kBoxes = {{375, 351, 786, 391},   {1205, 419, 1361, 457},
                                     {731, 856, 904, 895},   {374, 1076, 903, 1111},
                                     {371, 1137, 953, 1178}, {943, 1152, 990, 1165}};
const std::vector<std::string> kTexts = {
    "PASSPORT/ PASSEPORT",    "L7PYF8257", "24 JUL 2028", "P<CANDUBOIS<<OLIVIA<",
    "L7PYF82570CAN8108142M2", "28"};

TEST(MrzBandLines, TheLinesReachTheirWholeLengthAndTheBandNoFurther) {
  const auto pair = find_mrz_pair({1960, 1540}, kBoxes, kTexts);
  ASSERT_TRUE(pair);
  for (const TextBox& line : pair->lines) {
    EXPECT_LE(line.x0, 371u);
    EXPECT_GE(line.x1, 1570u);
    EXPECT_LE(line.x1, 1700u);
  }
  // Each line as high as its own box: the piece lying lower beside line 2 is not taken in.
  EXPECT_EQ(pair->lines[0].y0, 1076u);
  EXPECT_EQ(pair->lines[0].y1, 1111u);
  EXPECT_EQ(pair->lines[1].y0, 1137u);
  EXPECT_EQ(pair->lines[1].y1, 1178u);

  const cv::Rect band = mrz_band_region({1960, 1540}, *pair);
  EXPECT_LE(band.y, 1076 - 30);
  EXPECT_GE(band.br().y, 1178 + 30);
  EXPECT_GT(band.y, 895);  // the page text above is left out
  // Near the right edge, the band stops at the image.
  const auto edge = find_mrz_pair({1200, 1540}, kBoxes, kTexts);
  ASSERT_TRUE(edge);
  EXPECT_EQ(mrz_band_region({1200, 1540}, *edge).br().x, 1200);

  EXPECT_FALSE(find_mrz_pair({1960, 1540}, {kBoxes[0], kBoxes[1]}, {kTexts[0], kTexts[1]}));
}

TEST(MrzBandLines, LinesAreChosenByTheirShape) {
  // Line 1 split in two by the detector, a heading above it longer than it, line 2 stopped short.
  const std::vector<TextBox> boxes = {{74, 10, 1200, 45},
                                      {74, 76, 701, 111},
                                      {1094, 87, 1266, 112},
                                      {72, 136, 833, 179},
                                      {905, 146, 1271, 181}};
  const std::vector<std::string> texts = {"PASSPORTPASSEPORTREPUBLICOFUTOPIA",
                                          "P<CANDUBOIS<<OLIVIA<<<<", "<<<",
                                          "L7PYF82570CAN8108142M2807247", "<<<<<<<<<<<<2"};
  const auto pair = find_mrz_pair({1400, 250}, boxes, texts);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->lines[0].y0, 76u);
  EXPECT_EQ(pair->lines[1].y0, 136u);
  EXPECT_EQ(pair->lines[0].x0, pair->lines[1].x0);
  EXPECT_EQ(pair->lines[0].x1, pair->lines[1].x1);
  EXPECT_GE(pair->lines[0].x1, 1271u);
}

TEST(MrzBandLines, ALineReadAloneBringsTheOtherWhereItWouldLie) {
  // Pitch 26 pixels: the other line's middle lies about 61 pixels away.
  const TextBox line{100, 200, 100 + 20 * 26, 235};
  const auto below = find_mrz_pair({1600, 500}, {line}, {"P<CANDUBOIS<<OLIVIA<"});
  ASSERT_TRUE(below);
  EXPECT_NEAR(double(below->lines[1].y0 + below->lines[1].y1) / 2, 217.5 + 61, 8);
  const auto above = find_mrz_pair({1600, 500}, {line}, {"L7PYF82570CAN8108142M2"});
  ASSERT_TRUE(above);
  EXPECT_NEAR(double(above->lines[0].y0 + above->lines[0].y1) / 2, 217.5 - 61, 8);
  // No room for it inside the image.
  EXPECT_FALSE(find_mrz_pair({1600, 250}, {line}, {"P<CANDUBOIS<<OLIVIA<"}));
}

}  // namespace
}  // namespace qjv
