// Where the MRZ is read again whole: which texts are partial MRZ lines, the region around them,
// and the rows widened to the whole line. Geometry from a photograph whose detector boxes stopped
// where the fillers run.
#include "engine/ppocr/mrz_rows.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(MrzRows, PartialLinesAreToldFromPageText) {
  const std::pair<const char*, bool> cases[] = {
      {"P<CANDUBOIS<<OLIVIA<", true},
      {"L7PYF82570CAN8108142M2", true},
      {"P<JPNSMITH<<ANNAKMARIA·", true},  // a filler read as K and a mark
      {"<<<<<<<<<<<<<<<", true},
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

TEST(MrzRows, TheRegionReachesTheWholeLinesAndNoFurther) {
  const auto region = mrz_region({1960, 1540}, kBoxes, kTexts);
  ASSERT_TRUE(region);
  EXPECT_LE(region->x, 371);
  EXPECT_GE(region->br().x, 1600);
  EXPECT_LE(region->br().x, 1750);
  EXPECT_LE(region->y, 1076 - 60);  // room for a line above the one read
  EXPECT_GE(region->br().y, 1178 + 60);
  EXPECT_GT(region->y, 895);  // the page text above is left out

  EXPECT_FALSE(mrz_region({1960, 1540}, {kBoxes[0], kBoxes[1]}, {kTexts[0], kTexts[1]}));
  // Near the right edge, the region stops at the image.
  const auto edge = mrz_region({1200, 1540}, kBoxes, kTexts);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->br().x, 1200);
}

TEST(MrzRows, RowsAreJoinedAndWidenedToTheWholeLine) {
  // Line 1 split in two by the detector, line 2 stopped short, a date beside nothing.
  const std::vector<TextBox> boxes = {
      {74, 76, 701, 111}, {1094, 87, 1266, 112}, {72, 136, 833, 179}, {905, 146, 1271, 181}};
  const std::vector<std::string> texts = {"P<CANDUBOIS<<OLIVIA<<<<", "<<<",
                                          "L7PYF82570CAN8108142M2807247", "<<<<<<<<<<<<2"};
  const auto rows = mrz_rows({1400, 250}, boxes, texts);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].joined, "P<CANDUBOIS<<OLIVIA<<<<<<<");
  EXPECT_EQ(rows[1].joined, "L7PYF82570CAN8108142M2807247<<<<<<<<<<<<2");
  for (const MrzRow& r : rows) {
    EXPECT_LE(r.box.x0, 72u);
    EXPECT_GE(r.box.x1, 1290u);
    EXPECT_EQ(r.box.x0, rows[0].box.x0);
    EXPECT_EQ(r.box.x1, rows[0].box.x1);
  }
  // Each row as high as its widest box: a piece of the line lying lower is not taken in.
  EXPECT_EQ(rows[0].box.y0, 76u);
  EXPECT_EQ(rows[0].box.y1, 111u);
  EXPECT_EQ(rows[1].box.y0, 136u);
  EXPECT_EQ(rows[1].box.y1, 179u);

  EXPECT_TRUE(mrz_rows({1400, 250}, {{10, 10, 300, 40}}, {"PASSPORT/ PASSEPORT"}).empty());
}

TEST(MrzRows, ALineReadAloneBringsTheOtherWhereItWouldLie) {
  // Pitch 26 pixels: the other baseline lies about 61 pixels away.
  const TextBox line{100, 200, 100 + 20 * 26, 235};
  const auto below = mrz_rows({1600, 500}, {line}, {"P<CANDUBOIS<<OLIVIA<"});
  ASSERT_EQ(below.size(), 2u);
  EXPECT_NEAR(double(below[1].box.y0 + below[1].box.y1) / 2, 217.5 + 61, 8);
  EXPECT_EQ(below[1].joined, "");
  const auto above = mrz_rows({1600, 500}, {line}, {"L7PYF82570CAN8108142M2"});
  ASSERT_EQ(above.size(), 2u);
  EXPECT_NEAR(double(above[0].box.y0 + above[0].box.y1) / 2, 217.5 - 55, 8);
  // No room for it inside the image: the line read stands alone.
  EXPECT_EQ(mrz_rows({1600, 250}, {line}, {"P<CANDUBOIS<<OLIVIA<"}).size(), 1u);
}

}  // namespace
}  // namespace qjv
