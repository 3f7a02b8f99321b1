/*
 * Holds the decisions for straightening a page and for cutting a two-page spread, on plain numbers
 * instead of images. search_skew drives a caller's variance function from coarse to fine angles,
 * skew_worth_rotating judges the result, and rotated_canvas sizes the turned page. For spreads,
 * the functions test for a dip in the middle column means, pick the column with the fewest edges
 * around it, and choose which side to keep.
 */
#include "preprocess/geometry/geometry_rules.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qjv {

SkewSearch search_skew(const std::function<double(float)>& variance, float max_angle) {
  SkewSearch s;
  s.base = variance(0.0f);
  s.best = s.base;
  const auto consider = [&](float d) {
    const double v = variance(d);
    // Strictly greater, so a flat variance leaves the angle at its starting value.
    if (v > s.best) {
      s.best = v;
      s.angle = d;
    }
  };
  const int m = static_cast<int>(max_angle);
  // Steps count from -m, not from zero: a limit of 12 tries -12, -7, -2, 3 and 8.
  for (int d = -m; d <= m; d += 5)
    consider(static_cast<float>(d));
  // Copied first, because consider may move s.angle while the loop runs.
  const int a = static_cast<int>(s.angle);
  for (int d = std::max(-m, a - 10); d <= std::min(m, a + 10); ++d)
    consider(static_cast<float>(d));
  // Counting whole tenths avoids accumulated float error and gives repeated angles the same float,
  // which the cache in estimate_skew needs as its key. An angle of 3 scans 1.0 to 5.0.
  const int from = static_cast<int>((s.angle - 2.0f) * 10.0f);
  const int to = static_cast<int>((s.angle + 2.0f) * 10.0f);
  for (int i = from; i <= to; ++i) {
    const float d = static_cast<float>(i) / 10.0f;
    if (std::fabs(d) > max_angle) continue;
    consider(d);
  }
  return s;
}

bool skew_worth_rotating(const SkewSearch& s) {
  if (std::fabs(s.angle) < 0.3f) return false;
  // A base of 100 needs a best of at least 105. A zero base skips the ratio, which would divide by
  // zero.
  if (s.base > 0 && (s.best - s.base) / s.base < 0.05) return false;
  return true;
}

PixelSize rotated_canvas(int width, int height, float angle) {
  const double t = -static_cast<double>(angle) * std::numbers::pi / 180.0;
  const double c = std::fabs(std::cos(t));
  const double s = std::fabs(std::sin(t));
  // A 1000 x 500 page turned by 30 degrees needs 1117 x 934.
  return {static_cast<int>(std::ceil(c * width + s * height)),
          static_cast<int>(std::ceil(s * width + c * height))};
}

bool spread_has_gutter(const std::vector<float>& column_means) {
  const int w = static_cast<int>(column_means.size());
  if (w == 0) return false;
  const int r = std::max(w / 50, 3) / 2;
  std::vector<float> smooth(w);
  for (int x = 0; x < w; ++x) {
    const int a = std::max(x - r, 0);
    const int b = std::min(x + r, w - 1);
    float sum = 0;
    for (int k = a; k <= b; ++k)
      sum += column_means[k];
    // Divides by the columns actually summed, so windows cut off at the borders are not lowered.
    smooth[x] = sum / static_cast<float>(b - a + 1);
  }
  const int lo = 35 * w / 100;
  const int hi = 65 * w / 100;
  float outer_sum = 0;
  int outer_count = 0;
  float gutter = 0;
  bool have_gutter = false;
  for (int x = 0; x < w; ++x) {
    if (x < lo || x >= hi) {
      outer_sum += smooth[x];
      ++outer_count;
    } else if (!have_gutter || smooth[x] < gutter) {
      gutter = smooth[x];
      have_gutter = true;
    }
  }
  const float outer = outer_sum / static_cast<float>(std::max(outer_count, 1));
  // With an outer mean of 200, the lowest middle column must fall below 170.
  return have_gutter && outer > 100.0f && gutter < 0.85f * outer;
}

int spread_gutter_column(const std::vector<int>& column_edges) {
  const int w = static_cast<int>(column_edges.size());
  const int r = std::max(w / 20, 3) / 2;
  const float fw = static_cast<float>(w);
  const int g0 = static_cast<int>(0.35f * fw);
  const int g1 = static_cast<int>(0.65f * fw);
  // Prefix sums keep the window means linear in the width.
  std::vector<long long> prefix(w + 1, 0);
  for (int x = 0; x < w; ++x)
    prefix[x + 1] = prefix[x] + column_edges[x];
  int best_x = g0;
  long long best = -1;
  for (int x = g0; x < g1; ++x) {
    const int a = std::max(x - r, 0);
    const int b = std::min(x + r, w - 1);
    const long long mean = (prefix[b + 1] - prefix[a]) / (b - a + 1);
    // Ties keep the leftmost column; the -1 marker relies on edge counts not being negative.
    if (best < 0 || mean < best) {
      best = mean;
      best_x = x;
    }
  }
  return best_x;
}

// Keeps the side with the larger value when it is at least 1.6 times the other, plus a margin
// across the gutter. For width 1000, gutter 480, dl 1 and dr 2, columns 460 to 999 stay.
std::optional<PixelBox> spread_keep_columns(int width, int height, int gutter, double dl,
                                            double dr) {
  const int margin = static_cast<int>(0.02f * static_cast<float>(width));
  if (dl < dr) {
    if (dr / std::max(dl, 1e-8) >= 1.6) {
      const int x0 = std::max(gutter - margin, 0);
      return PixelBox{x0, 0, width - x0, height};
    }
  } else if (dl / std::max(dr, 1e-8) >= 1.6) {
    return PixelBox{0, 0, std::min(width, gutter + margin), height};
  }
  return std::nullopt;
}

}  // namespace qjv
