/*
 * Narrows a wide image to the columns chosen by spread_keep_columns, and hands back the input
 * itself whenever a test along the way says no. Column brightness means decide whether there is a
 * gutter at all; only then is the edge map computed, which both places the gutter and shows how
 * busy the lower part on each side of it is.
 */
#include "preprocess/geometry/split_spread.hpp"

#include <vector>

#include "image/colour.hpp"
#include "image/filter.hpp"
#include "image/geometry.hpp"
#include "preprocess/geometry/geometry_rules.hpp"

namespace qjv {

namespace {

double lower_density(const cv::Mat& edges, int y0, int x0, int x1) {
  const double area = static_cast<double>(edges.rows - y0) * (x1 - x0);
  if (area <= 0) return 0.0;
  return cv::countNonZero(edges(cv::Range(y0, edges.rows), cv::Range(x0, x1))) / area;
}

}  // namespace

cv::Mat split_spread(const cv::Mat& image) {
  const int w = image.cols;
  const int h = image.rows;
  // The height test must come first, as it guards the division. A 1900 x 1000 image (1.9) goes on,
  // an 1800 x 1000 one (1.8) is returned as it is.
  if (h == 0 || static_cast<float>(w) / static_cast<float>(h) < 1.85f) return image;
  if (w < 200 || h < 50) return image;
  const cv::Mat grey = to_grey(image);
  std::vector<float> means(w, 0.0f);
  {
    std::vector<uint64_t> sums(w, 0);
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = grey.ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x)
        sums[x] += s[x];
    }
    for (int x = 0; x < w; ++x)
      means[x] = static_cast<float>(sums[x]) / static_cast<float>(h);
  }
  if (!spread_has_gutter(means)) return image;
  const cv::Mat edges = canny(gaussian_blur(grey, 2.0f), 40, 120);
  std::vector<int> counts(w, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = edges.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x)
      counts[x] += s[x] != 0;
  }
  const int gutter = spread_gutter_column(counts);
  const int y0 = static_cast<int>(0.7f * static_cast<float>(h));
  const double dl = lower_density(edges, y0, 0, gutter);
  const double dr = lower_density(edges, y0, gutter, w);
  const auto keep = spread_keep_columns(w, h, gutter, dl, dr);
  if (!keep) return image;
  return crop(image, keep->x, keep->y, keep->width, keep->height);
}

}  // namespace qjv
