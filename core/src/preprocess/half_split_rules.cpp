/*
 * Turns densities, page sizes and row positions into cuts, boxes and row ranges. choose_half_cut
 * picks the axis and half_keep_box must then get the same densities, since it uses them again to
 * pick the side. The face band and the MRZ trim are independent of that pair and return nothing
 * when the cut is not worthwhile.
 */
#include "preprocess/half_split_rules.hpp"

#include <algorithm>

namespace qjv {

namespace {

constexpr double kBusy = 0.012;
constexpr double kDecisive = 1.8;

struct Pair {
  double larger;
  double smaller;
  // Densities 0.02 and 0.01 pass, as 0.02 is at least 1.8 x 0.01 = 0.018. With 0.02 and 0.0115 the
  // limit is 0.0207 and the pair fails.
  bool decisive() const {
    return larger >= kBusy && smaller < kBusy && larger >= kDecisive * smaller;
  }
  // The floor avoids dividing by zero when one half has no edges.
  double ratio() const { return larger / std::max(smaller, 1e-6); }
};

Pair pair_of(double a, double b) {
  return {std::max(a, b), std::min(a, b)};
}

}  // namespace

HalfCut choose_half_cut(const HalfDensities& d) {
  const Pair vertical = pair_of(d.top, d.bot);
  const Pair horizontal = pair_of(d.left, d.right);
  if (vertical.decisive() && horizontal.decisive())
    return horizontal.ratio() > vertical.ratio() ? HalfCut::Horizontal : HalfCut::Vertical;
  if (vertical.decisive()) return HalfCut::Vertical;
  if (horizontal.decisive()) return HalfCut::Horizontal;
  return HalfCut::None;
}

HalfKeep half_keep_box(int width, int height, HalfCut cut, const HalfDensities& d) {
  if (cut == HalfCut::Vertical) {
    // The margin reaches past the middle into the discarded half, so content lying across the fold
    // is not cut right at the midline.
    const int m = static_cast<int>(0.06f * static_cast<float>(height));
    if (d.bot > d.top) {
      const int y0 = std::max(height / 2 - m, 0);
      return {{0, y0, width, height - y0}, "keep_bot"};
    }
    return {{0, 0, width, std::min(height, height / 2 + m)}, "keep_top"};
  }
  if (cut == HalfCut::Horizontal) {
    const int m = static_cast<int>(0.02f * static_cast<float>(width));
    if (d.right > d.left) {
      const int x0 = std::max(width / 2 - m, 0);
      return {{x0, 0, width - x0, height}, "keep_right"};
    }
    return {{0, 0, std::min(width, width / 2 + m), height}, "keep_left"};
  }
  return {{0, 0, width, height}, ""};
}

bool closed_single_page(double centre_density, double opposite_density) {
  return centre_density > 0 && opposite_density > 0.9 * centre_density;
}

// For height 1000, face row 300 and no chaining, the band is 550 rows with 165 above the face:
// rows 135 to 684. At face row 900 the end is held at 1000 and the start moves up to 450, so the
// band slides instead of shrinking.
std::optional<BandRows> face_band_rows(int height, int face_y, bool chained) {
  if (face_y < height / 15 || face_y > 14 * height / 15) return std::nullopt;
  const float h = static_cast<float>(height);
  const int band = static_cast<int>((chained ? 0.92f : 0.55f) * h);
  const int above = static_cast<int>((chained ? 0.45f : 0.3f) * static_cast<float>(band));
  const int end = std::min(height, band + std::max(face_y - above, 0));
  const int start = std::max(end - band, 0);
  const int rows = end - start;
  if (rows >= 19 * height / 20) return std::nullopt;
  return BandRows{start, rows};
}

// For height 1000 the margin is 25. An MRZ ending at 700 keeps 725 rows; one ending at 950 would
// remove only 25, under the minimum of 40, so nothing is cut.
std::optional<MrzTrim> mrz_trim_rows(int height, int mrz_bottom) {
  if (mrz_bottom <= 0 || mrz_bottom >= height) return std::nullopt;
  const int margin = std::max(height / 40, 8);
  const int keep = std::min(height, mrz_bottom + margin);
  if (height - keep < height / 25) return std::nullopt;
  return MrzTrim{margin, keep};
}

}  // namespace qjv
