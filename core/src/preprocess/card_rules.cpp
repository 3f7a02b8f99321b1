#include "preprocess/card_rules.hpp"

#include <algorithm>

namespace qjv {

std::optional<CardEstimate> estimate_card(int width, int height, const FaceRect& face) {
  const int card_h = static_cast<int>(static_cast<float>(face.height) / 0.28f);
  const int card_w = static_cast<int>(static_cast<float>(card_h) * 1.58f);
  const int cx = face.x + face.width / 2;
  const int cy = face.y + face.height / 2;
  const int left = cx - static_cast<int>(static_cast<float>(card_w) * 0.22f);
  const int top = cy - static_cast<int>(static_cast<float>(card_h) * 0.45f);
  const int margin = std::max(card_h / 18, 12);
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
  if (share < 0.2 || share > 0.95) return std::nullopt;
  return e;
}

CardEdgeSearch search_card_bottom(const std::vector<float>& profile, int face_row, int y1) {
  CardEdgeSearch r;
  r.y1 = y1;
  const int rows = static_cast<int>(profile.size());
  if (rows == 0) return r;
  const int hw = std::min(std::max(rows / 40, 4), 20);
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
  if (r.hi - r.lo < 30) return r;
  r.contrasted = true;
  r.thresh = (r.lo + r.hi) / 2;
  r.min_run = std::min(std::max(rows / 8, 12), 60);
  int run = 0;
  for (int i = 0; i < rows; ++i) {
    run = smooth[i] < r.thresh ? run + 1 : 0;
    if (run == r.min_run) {
      r.edge = i + 1 - run;
      break;
    }
  }
  if (r.edge && 5 * *r.edge >= 2 * rows) r.y1 = std::min(y1, face_row + *r.edge + 4);
  return r;
}

FaceWindow face_window(int width, int height, const std::optional<FaceRect>& face) {
  if (!face) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return {static_cast<int>(0.15f * w), static_cast<int>(0.15f * h), static_cast<int>(0.85f * w),
            static_cast<int>(0.85f * h)};
  }
  const int px = static_cast<int>(0.3f * static_cast<float>(face->width));
  const int py = static_cast<int>(0.3f * static_cast<float>(face->height));
  return {std::max(face->x - px, 0), std::max(face->y - py, 0),
          std::min(width - 1, face->x + face->width + px),
          std::min(height - 1, face->y + face->height + py)};
}

namespace {

// First index below `limit` (counted from the given end) whose content reaches 45% of `span`;
// `limit` itself when none does.
int first_content_line(const std::vector<int>& content, int limit, int span, bool from_end) {
  const float need = 0.45f * static_cast<float>(span);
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
  const int lh = static_cast<int>(0.18f * static_cast<float>(height));
  const int lw = static_cast<int>(0.18f * static_cast<float>(width));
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
  v.matte = matte <= 0.45f ? matte : 0.0f;
  v.total = v.trim + (1.0f - v.trim) * v.matte;
  if (v.total < 0.2f)
    v.choice = MatteChoice::Untrimmed;
  else
    v.choice = matte <= 0.45f ? MatteChoice::TrimmedAndPainted : MatteChoice::TrimmedOnly;
  return v;
}

}  // namespace qjv
