/*
 * Finds the text areas of an RGB image. detect_text shrinks the image to a size the model accepts,
 * runs the session under its mutex, and gets a map with one text probability per model pixel.
 * Touching pixels above a threshold are joined into components, and each component that is large
 * and sure enough becomes an upright box plus a rotated quad, both grown and scaled back to image
 * pixels. The boxes leave sorted roughly by line, then left to right.
 */
#include "engine/ppocr/text_detector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "engine/ppocr/ort_runtime.hpp"
#include "image/resample.hpp"

namespace qjv {
namespace {

constexpr float kLongestSide = 960.0f;
constexpr int kGranule = 32;
constexpr std::array<float, 3> kMean = {0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kStd = {0.229f, 0.224f, 0.225f};
constexpr float kTextThreshold = 0.3f;
constexpr uint32_t kSmallestComponent = 8;
constexpr uint32_t kSmallestSide = 3;
constexpr float kBoxScore = 0.5f;
constexpr float kUnclipRatio = 1.6f;
constexpr float kSmallestGrowth = 2.0f;
constexpr uint32_t kReadingBand = 10;

// Bounds are inclusive and in map pixels. sum over count is the mean probability that decides
// whether the component is kept.
struct Component {
  uint32_t min_x, max_x, min_y, max_y;
  uint32_t count = 0;
  float sum = 0.0f;
  // The first and last pixel of each of its rows: their hull is the component's.
  std::vector<cv::Point> ends;
};

int32_t find_root(std::vector<int32_t>& parent, int32_t a) {
  while (parent[a] != a) {
    // Pointing each visited label at its grandparent shortens the chain for later lookups.
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

void unite(std::vector<int32_t>& parent, int32_t a, int32_t b) {
  a = find_root(parent, a);
  b = find_root(parent, b);
  if (a == b) return;
  // The smaller label becomes the root, so a parent is never larger than its child and no cycle
  // can form.
  if (a < b)
    parent[b] = a;
  else
    parent[a] = b;
}

// The growth of a w x h box: its area times the unclip ratio over its perimeter.
float growth(float w, float h) {
  // A 100 x 20 box grows by 2000 x 1.6 / 240 = 13.3 on each side; a 10 x 3 box would get 1.8 and
  // is raised to 2.
  return std::max(w * h * kUnclipRatio / ((w + h) * 2.0f), kSmallestGrowth);
}

}  // namespace

TextQuad order_quad_corners(const std::array<cv::Point2f, 4>& corners) {
  std::array<cv::Point2f, 4> p = corners;
  // After sorting by x, the first two corners form the left side and the last two the right;
  // within each pair the smaller y is the top. The result runs top left, top right, bottom right,
  // bottom left, which the cutting code relies on.
  std::sort(p.begin(), p.end(),
            [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  const auto [tl, bl] = p[0].y <= p[1].y ? std::pair(p[0], p[1]) : std::pair(p[1], p[0]);
  const auto [tr, br] = p[2].y <= p[3].y ? std::pair(p[2], p[3]) : std::pair(p[3], p[2]);
  return {tl, tr, br, bl};
}

TextQuad rotated_box(const std::vector<cv::Point>& pixels, float sx, float sy, int width,
                     int height) {
  cv::RotatedRect r = cv::minAreaRect(pixels);
  // From the pixels' centres to their outer edges, then grown as the upright box is.
  const float d = growth(r.size.width + 1.0f, r.size.height + 1.0f);
  // Ten pixels in a row span only 9 between their centres, hence the 1; d is added at both ends,
  // hence the 2.
  r.size.width += 1.0f + 2.0f * d;
  r.size.height += 1.0f + 2.0f * d;
  std::array<cv::Point2f, 4> corners;
  r.points(corners.data());
  // Map pixel i's centre lies i + 0.5 map pixels from the edge, (i + 0.5) x sx image pixels,
  // which is (i + 0.5) x sx - 0.5 where image pixels' centres are whole numbers.
  const float right = static_cast<float>(width) - 0.5f, bottom = static_cast<float>(height) - 0.5f;
  // Corners are clamped one at a time, so a box that reaches over the image border may stop being
  // a rectangle.
  for (cv::Point2f& p : corners) {
    p.x = std::clamp((p.x + 0.5f) * sx - 0.5f, -0.5f, right);
    p.y = std::clamp((p.y + 0.5f) * sy - 0.5f, -0.5f, bottom);
  }
  return order_quad_corners(corners);
}

cv::Size detection_model_size(int width, int height) {
  // The scale is capped at 1, so large images shrink but small ones are not enlarged to the
  // longest side. Both sizes must be positive.
  const float s = std::min(kLongestSide / static_cast<float>(std::max(width, height)), 1.0f);
  const auto side = [s](int v) {
    const int scaled = static_cast<int>(static_cast<float>(v) * s);
    // Integer division rounds down to a multiple of 32, with 32 as the least. A 1920 x 1080 image
    // is halved to 960 x 540 and becomes 960 x 512, so the two axes can end up with slightly
    // different scales.
    return std::max(scaled, kGranule) / kGranule * kGranule;
  };
  return {side(width), side(height)};
}

std::vector<float> detection_input(const cv::Mat& rgb, cv::Size model) {
  const cv::Mat resized = resize_triangle(rgb, model.width, model.height);
  const size_t plane = static_cast<size_t>(model.width) * model.height;
  std::vector<float> out(plane * 3);
  // The output is planar: one whole colour plane after another, where the image interleaves its
  // channels.
  float* planes[3] = {out.data(), out.data() + plane, out.data() + 2 * plane};
  size_t i = 0;
  for (int y = 0; y < resized.rows; ++y) {
    const uint8_t* row = resized.ptr<uint8_t>(y);
    for (int x = 0; x < resized.cols; ++x, ++i) {
      // Plane 0 is blue: the model was trained on BGR input.
      for (int p = 0; p < 3; ++p) {
        const float v = static_cast<float>(row[x * 3 + (2 - p)]) / 255.0f;
        // Mean and deviation are picked by plane, not by colour, so plane 0, blue, uses 0.485 and
        // 0.229.
        planes[p][i] = (v - kMean[p]) / kStd[p];
      }
    }
  }
  return out;
}

std::vector<TextBox> boxes_from_probability_map(std::span<const float> map, int map_width,
                                                int map_height, int width, int height) {
  const int w = map_width, h = map_height;
  std::vector<TextBox> boxes;
  // A map shorter than its stated size would be read past its end below, so it yields no boxes.
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0 ||
      map.size() < static_cast<size_t>(w) * static_cast<size_t>(h))
    return boxes;

  // One raster pass with union-find; a pixel joins its left, upper-left, upper and upper-right
  // neighbours.
  std::vector<int32_t> label(static_cast<size_t>(w) * h, -1);
  std::vector<int32_t> parent;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      // Written as a negation so that a NaN probability is skipped too.
      if (!(map[i] > kTextThreshold)) continue;
      int32_t mine = -1;
      const auto join = [&](int nx, int ny) {
        // Only the current and the previous row are looked at, so ny needs no upper check.
        if (nx < 0 || nx >= w || ny < 0) return;
        const int32_t other = label[static_cast<size_t>(ny) * w + nx];
        if (other < 0) return;
        // The first labelled neighbour gives this pixel its label; further ones are merged with
        // it, as when the two arms of a V meet.
        if (mine < 0)
          mine = other;
        else
          unite(parent, mine, other);
      };
      join(x - 1, y);
      join(x - 1, y - 1);
      join(x, y - 1);
      join(x + 1, y - 1);
      // No labelled neighbour: a new label starts as its own root.
      if (mine < 0) {
        mine = static_cast<int32_t>(parent.size());
        parent.push_back(mine);
      }
      label[i] = mine;
    }
  }

  // One pass gathering each component's statistics, keyed by its root.
  std::vector<int32_t> slot(parent.size(), -1);
  std::vector<Component> comps;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (label[i] < 0) continue;
      // Labels from the first pass are provisional. Only the root is shared by all pixels of a
      // component once every merge is done.
      const int32_t root = find_root(parent, label[i]);
      if (slot[root] < 0) {
        slot[root] = static_cast<int32_t>(comps.size());
        comps.push_back({static_cast<uint32_t>(x),
                         static_cast<uint32_t>(x),
                         static_cast<uint32_t>(y),
                         static_cast<uint32_t>(y),
                         0,
                         0.0f,
                         {}});
      }
      Component& c = comps[slot[root]];
      // The row's first pixel is stored twice and each later one moves the second copy: pixels at
      // x 4, 5 and 9 leave 4 and 9. This relies on the left to right scan.
      if (c.ends.empty() || c.ends.back().y != y) {
        c.ends.emplace_back(x, y);
        c.ends.emplace_back(x, y);
      } else {
        c.ends.back().x = x;
      }
      // min_y needs no update, because the scan meets the component's top row first.
      c.min_x = std::min(c.min_x, static_cast<uint32_t>(x));
      c.max_x = std::max(c.max_x, static_cast<uint32_t>(x));
      c.max_y = std::max(c.max_y, static_cast<uint32_t>(y));
      c.count += 1;
      c.sum += map[i];
    }
  }

  const float sx = static_cast<float>(width) / static_cast<float>(w);
  const float sy = static_cast<float>(height) / static_cast<float>(h);
  const uint32_t last_x = static_cast<uint32_t>(width) - 1;
  const uint32_t last_y = static_cast<uint32_t>(height) - 1;
  for (const Component& c : comps) {
    if (c.count < kSmallestComponent) continue;
    const uint32_t bw = c.max_x - c.min_x + 1;
    const uint32_t bh = c.max_y - c.min_y + 1;
    if (bw < kSmallestSide || bh < kSmallestSide) continue;
    if (c.sum / static_cast<float>(c.count) < kBoxScore) continue;
    // 64 bits keep the product of two 32-bit sides from wrapping.
    const uint64_t area = static_cast<uint64_t>(bw) * bh;
    const float d = std::max(static_cast<float>(area) * kUnclipRatio /
                                 static_cast<float>((static_cast<uint64_t>(bw) + bh) * 2),
                             kSmallestGrowth);
    TextBox b;
    // The clamp to 0 comes before the cast, since converting a negative float to unsigned is
    // undefined. With sx 2, min_x 10 and d 2.5, x0 is 15.
    b.x0 = static_cast<uint32_t>(sx * std::max(static_cast<float>(c.min_x) - d, 0.0f));
    b.y0 = static_cast<uint32_t>(sy * std::max(static_cast<float>(c.min_y) - d, 0.0f));
    // x1 and y1 are inclusive, so they stop at the last pixel, not at the width or height.
    b.x1 = std::min(last_x, static_cast<uint32_t>(sx * std::min(static_cast<float>(c.max_x) + d,
                                                                static_cast<float>(w - 1))));
    b.y1 = std::min(last_y, static_cast<uint32_t>(sy * std::min(static_cast<float>(c.max_y) + d,
                                                                static_cast<float>(h - 1))));
    b.quad = rotated_box(c.ends, sx, sy, width, height);
    boxes.push_back(b);
  }
  return boxes;
}

void sort_boxes_reading_order(std::vector<TextBox>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const TextBox& a, const TextBox& b) {
    // Tops at 12 and 18 share band 1 and are ordered by x0; tops at 19 and 20 fall into different
    // bands. Comparing bands rather than raw distances keeps the ordering consistent, as the sort
    // requires.
    const uint32_t band_a = a.y0 / kReadingBand, band_b = b.y0 / kReadingBand;
    if (band_a != band_b) return band_a < band_b;
    return a.x0 < b.x0;
  });
}

Result<std::vector<TextBox>> detect_text(const cv::Mat& rgb, GuardedSession& detection) {
  if (rgb.empty()) return std::vector<TextBox>{};
  const cv::Size model = detection_model_size(rgb.cols, rgb.rows);
  std::vector<float> input = detection_input(rgb, model);
  const std::array<int64_t, 4> shape = {1, 3, model.height, model.width};
  const size_t needed = static_cast<size_t>(model.width) * model.height;

  std::vector<float> map;
  {
    // The lock covers the session check, the run and the copy of its output; the boxes are worked
    // out after it is released.
    std::lock_guard lock(detection.mutex);
    if (!detection.session) return fail("det session is not loaded");
    auto out = run_ort_session(*detection.session, kModelInput, shape, input, kModelOutput);
    if (!out) return fail(std::move(out).error());
    // Extra values are ignored, but too few would leave part of the map undefined.
    if (out->values().size() < needed) {
      return fail(fmt::format(
          "{} does not meet the model contract: its output holds {} values, fewer than the "
          "{} x {} probability map",
          detection.session->label, out->values().size(), model.height, model.width));
    }
    map.assign(out->values().begin(), out->values().begin() + static_cast<ptrdiff_t>(needed));
  }

  std::vector<TextBox> boxes =
      boxes_from_probability_map(map, model.width, model.height, rgb.cols, rgb.rows);
  sort_boxes_reading_order(boxes);
  return boxes;
}

}  // namespace qjv
