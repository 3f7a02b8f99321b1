#include "preprocess/card_rules.hpp"

#include <algorithm>

namespace qjv {

namespace {

// The card as its portrait predicts it: the face is about 28% of the card's height, the card has
// the ID-1 proportions (85.6 x 54 mm), and the face's centre lies 22% of the card's width from its
// left edge and 45% of its height from its top.
constexpr float kFaceShareOfCardHeight = 0.28f;
constexpr float kCardAspect = 1.58f;
constexpr float kFaceCentreFromLeft = 0.22f;
constexpr float kFaceCentreFromTop = 0.45f;
// Slack around the estimate for a tilted or loosely framed card: 1/18 of its height, 12 px at
// least.
constexpr int kCardMarginDivisor = 18;
constexpr int kCardMarginMin = 12;
// An estimate covering less of the photograph than this is not trusted as the card; one covering
// more leaves nothing worth cropping.
constexpr double kCardShareMin = 0.2;
constexpr double kCardShareMax = 0.95;

// The row profile below the face is smoothed over a window of 1/40 of its rows (4 to 20 each
// side), so a line of print does not look like the card's edge.
constexpr int kSmoothDivisor = 40;
constexpr int kSmoothMin = 4;
constexpr int kSmoothMax = 20;
// Below this range of grey levels card and background cannot be told apart.
constexpr float kMinEdgeContrast = 30;
// The background below the card is a dark run of 1/8 of the rows (12 to 60), longer than any text.
constexpr int kRunDivisor = 8;
constexpr int kRunMin = 12;
constexpr int kRunMax = 60;
// An edge in the upper 40% of the profile is the card's print, not its bottom.
constexpr int kEdgeDepthNumerator = 2;
constexpr int kEdgeDepthDenominator = 5;
// Rows kept past the edge, so the card's own border stays in.
constexpr int kEdgeSlack = 4;

// Without a face, the trim never enters the central 70% of the image; with one, never the face
// grown by 30% of its size on each side.
constexpr float kNoFaceWindowFrom = 0.15f;
constexpr float kNoFaceWindowTo = 0.85f;
constexpr float kFacePadding = 0.3f;
// A line whose content reaches 45% of its length is part of the document.
constexpr float kContentLineShare = 0.45f;
// At most 18% of each side is trimmed.
constexpr float kMaxTrimShare = 0.18f;

// A painted matte covering more than 45% of the trimmed image means the flood ran into the
// document; a trim and matte removing less than 20% in all are not worth it.
constexpr float kMaxMatteShare = 0.45f;
constexpr float kMinMatteGain = 0.2f;

}  // namespace

std::optional<CardEstimate> estimate_card(int width, int height, const FaceRect& face) {
  const int card_h = static_cast<int>(static_cast<float>(face.height) / kFaceShareOfCardHeight);
  const int card_w = static_cast<int>(static_cast<float>(card_h) * kCardAspect);
  const int cx = face.x + face.width / 2;
  const int cy = face.y + face.height / 2;
  const int left = cx - static_cast<int>(static_cast<float>(card_w) * kFaceCentreFromLeft);
  const int top = cy - static_cast<int>(static_cast<float>(card_h) * kFaceCentreFromTop);
  const int margin = std::max(card_h / kCardMarginDivisor, kCardMarginMin);
  CardEstimate e;
  e.x0 = std::max(left - margin, 0);
  e.y0 = std::max(top - margin, 0);
  e.x1 = std::min(width, left + card_w + margin);
  e.y1 = std::min(height, top + card_h + margin);
  e.face_cx = cx;
  e.face_cy = cy;
  if (e.x1 <= e.x0 || e.y1 <= e.y0) return std::nullopt;
  const double share = static_cast<double>(e.x1 - e.x0) * static_cast<double>(e.y1 - e.y0) /
                       (static_cast<double>(width) * static_cast<double>(height));
  if (share < kCardShareMin || share > kCardShareMax) return std::nullopt;
  return e;
}

CardEdgeSearch search_card_bottom(const std::vector<float>& profile, int face_row, int y1) {
  CardEdgeSearch r;
  r.y1 = y1;
  const int rows = static_cast<int>(profile.size());
  if (rows == 0) return r;
  const int hw = std::min(std::max(rows / kSmoothDivisor, kSmoothMin), kSmoothMax);
  std::vector<float> smooth(rows);
  for (int i = 0; i < rows; ++i) {
    const int a = std::max(i - hw, 0);
    const int b = std::min(i + hw, rows - 1);
    float sum = 0;
    for (int k = a; k <= b; ++k)
      sum += profile[k];
    smooth[i] = sum / static_cast<float>(b - a + 1);
  }
  const auto [lo, hi] = std::minmax_element(smooth.begin(), smooth.end());
  r.lo = *lo;
  r.hi = *hi;
  if (r.hi - r.lo < kMinEdgeContrast) return r;
  r.contrasted = true;
  r.thresh = (r.lo + r.hi) / 2;
  r.min_run = std::min(std::max(rows / kRunDivisor, kRunMin), kRunMax);
  int run = 0;
  for (int i = 0; i < rows; ++i) {
    run = smooth[i] < r.thresh ? run + 1 : 0;
    if (run == r.min_run) {
      r.edge = i + 1 - run;
      break;
    }
  }
  if (r.edge && kEdgeDepthDenominator * *r.edge >= kEdgeDepthNumerator * rows)
    r.y1 = std::min(y1, face_row + *r.edge + kEdgeSlack);
  return r;
}

FaceWindow face_window(int width, int height, const std::optional<FaceRect>& face) {
  if (!face) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return {static_cast<int>(kNoFaceWindowFrom * w), static_cast<int>(kNoFaceWindowFrom * h),
            static_cast<int>(kNoFaceWindowTo * w), static_cast<int>(kNoFaceWindowTo * h)};
  }
  const int px = static_cast<int>(kFacePadding * static_cast<float>(face->width));
  const int py = static_cast<int>(kFacePadding * static_cast<float>(face->height));
  return {std::max(face->x - px, 0), std::max(face->y - py, 0),
          std::min(width - 1, face->x + face->width + px),
          std::min(height - 1, face->y + face->height + py)};
}

namespace {

// First index below `limit` (counted from the given end) whose content reaches 45% of `span`;
// `limit` itself when none does.
int first_content_line(const std::vector<int>& content, int limit, int span, bool from_end) {
  const float need = kContentLineShare * static_cast<float>(span);
  const int n = static_cast<int>(content.size());
  for (int k = 0; k < limit && k < n; ++k) {
    const int i = from_end ? n - 1 - k : k;
    if (static_cast<float>(content[i]) >= need) return k;
  }
  return limit;
}

}  // namespace

std::optional<TrimCuts> trim_cuts(const std::vector<int>& row_content,
                                  const std::vector<int>& col_content, const FaceWindow& window) {
  const int height = static_cast<int>(row_content.size());
  const int width = static_cast<int>(col_content.size());
  const int lh = static_cast<int>(kMaxTrimShare * static_cast<float>(height));
  const int lw = static_cast<int>(kMaxTrimShare * static_cast<float>(width));
  TrimCuts c;
  c.top = first_content_line(row_content, std::min(window.y0, lh), width, false);
  c.bottom = first_content_line(row_content, std::min(height - 1 - window.y1, lh), width, true);
  c.left = first_content_line(col_content, std::min(window.x0, lw), height, false);
  c.right = first_content_line(col_content, std::min(width - 1 - window.x1, lw), height, true);
  const int h2 = std::max(height - c.top - c.bottom, 0);
  const int w2 = std::max(width - c.left - c.right, 0);
  if (h2 < height / 2 || w2 < width / 2) return std::nullopt;
  return c;
}

MatteVerdict judge_matte(int trimmed_width, int trimmed_height, int width, int height,
                         long long painted) {
  MatteVerdict v;
  const float kept_area = static_cast<float>(trimmed_width) * static_cast<float>(trimmed_height);
  v.trim = 1.0f - kept_area / (static_cast<float>(width) * static_cast<float>(height));
  const float matte = kept_area > 0 ? static_cast<float>(painted) / kept_area : 0.0f;
  v.matte = matte <= kMaxMatteShare ? matte : 0.0f;
  v.total = v.trim + (1.0f - v.trim) * v.matte;
  if (v.total < kMinMatteGain)
    v.choice = MatteChoice::Untrimmed;
  else
    v.choice = matte <= kMaxMatteShare ? MatteChoice::TrimmedAndPainted : MatteChoice::TrimmedOnly;
  return v;
}

}  // namespace qjv
