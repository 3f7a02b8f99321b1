#pragma once
// The arithmetic of the card crop, the face-anchored trim and the matte, apart from the pixels.
// Estimates are signed: a face near the image edge puts the card's estimated corner outside it.
#include <optional>
#include <vector>

namespace qjv {

// A face box in the current image's pixels.
struct FaceRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The card's estimated extent around a face: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct CardEstimate {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  int face_cx = 0;
  int face_cy = 0;
};

// Face height as a share of the image height from which the image is taken as the card itself.
constexpr float kCardFaceShare = 0.22f;

// Where a permit card of this face would lie in a W x H photograph; none when the estimate is
// empty or covers under 20% or over 95% of the photograph.
std::optional<CardEstimate> estimate_card(int width, int height, const FaceRect& face);

// The TRIM search for the card's lower edge below the face.
struct CardEdgeSearch {
  float lo = 0;
  float hi = 0;
  float thresh = 0;
  std::optional<int> edge;  // first row (from the face centre) of the first long dark run
  int min_run = 0;
  int y1 = 0;               // the bottom edge after the search
  bool contrasted = false;  // the profile's range reached 30 grey levels (a TRIM line is due)
};

// `profile`: the mean grey value of each row from `face_row` down to `y1` - 1 over the card's
// columns.
CardEdgeSearch search_card_bottom(const std::vector<float>& profile, int face_row, int y1);

// Inclusive pixel bounds around the face that the trim never enters.
struct FaceWindow {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

FaceWindow face_window(int width, int height, const std::optional<FaceRect>& face);

// Rows and columns cut from each side.
struct TrimCuts {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
};

// `row_content[i]`: content-like pixels of row i (H entries); `col_content[j]` likewise per column
// (W entries). None when the trim would leave less than half of either side.
std::optional<TrimCuts> trim_cuts(const std::vector<int>& row_content,
                                  const std::vector<int>& col_content, const FaceWindow& window);

enum class MatteChoice { Untrimmed, TrimmedAndPainted, TrimmedOnly };

struct MatteVerdict {
  float trim = 0;   // share of the area the trim removed
  float matte = 0;  // share of the trimmed image painted, 0 when the flood ran away
  float total = 0;
  MatteChoice choice = MatteChoice::Untrimmed;
};

MatteVerdict judge_matte(int trimmed_width, int trimmed_height, int width, int height,
                         long long painted);

}  // namespace qjv
