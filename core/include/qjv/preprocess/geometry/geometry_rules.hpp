#pragma once
// The arithmetic of the page geometry apart from the pixels: the skew search over angles, the
// rotated canvas, and the spread decisions on column profiles.
#include <functional>
#include <optional>
#include <vector>

#include "qjv/preprocess/pixel_box.hpp"

namespace qjv {

struct SkewSearch {
  float angle = 0;  // best angle in degrees; positive turns the page counter-clockwise
  double base = 0;  // projection variance of the unrotated page
  double best = 0;  // projection variance at `angle`
};

// Coarse (every 5 degrees), medium (every degree within 10 of the best) and fine (every tenth
// within 2 of the best) search for the angle whose projection is sharpest.
SkewSearch search_skew(const std::function<double(float)>& variance, float max_angle);

// A skew below 0.3 degrees, or one that sharpens the projection by under 5%, is left alone.
bool skew_worth_rotating(const SkewSearch& s);

// Canvas that holds a W x H page turned by `angle` degrees.
PixelSize rotated_canvas(int width, int height, float angle);

// Steps 3-4 of the spread split: a spread is only examined when its outer columns are bright and
// its middle third holds a darker gutter. `column_means`: mean grey value of each column.
bool spread_has_gutter(const std::vector<float>& column_means);

// The gutter column from the edge count of each column.
int spread_gutter_column(const std::vector<int>& column_edges);

// Columns kept of a W-wide spread cut at `gutter`, given the lower edge densities left (dl) and
// right (dr) of it; none when neither page is clearly busier.
std::optional<PixelBox> spread_keep_columns(int width, int height, int gutter, double dl,
                                            double dr);

}  // namespace qjv
