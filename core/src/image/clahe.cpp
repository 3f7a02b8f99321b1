/*
 * Gives each tile of the image its own 256-entry lookup table and passes each pixel through the
 * tables of the tiles around it. clahe builds the tables in a first parallel pass, sending each
 * tile's histogram through clip_histogram and then equalization_map. The blending pass must wait
 * for that one to finish, since a pixel may need tables from up to four tiles. make_blend works
 * out beforehand which tiles and weights apply to each row and column.
 */
#include "image/clahe.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "image/arith.hpp"
#include "image/buffer.hpp"

namespace qjv {

Histogram clip_histogram(const Histogram& hist, double clip) {
  uint64_t count = 0;
  for (uint32_t c : hist)
    count += c;
  // With 1024 pixels and a clip of 2.0 the limit is ceil(2 x 1024 / 256) = 8.
  const auto limit = static_cast<uint64_t>(std::ceil(clip * static_cast<double>(count) / 256.0));
  Histogram out{};
  uint64_t excess = 0;
  for (int v = 0; v < 256; ++v) {
    if (hist[v] > limit) {
      excess += hist[v] - limit;
      out[v] = static_cast<uint32_t>(limit);
    } else {
      out[v] = hist[v];
    }
  }
  // An excess of 600 adds 2 to each bin and one more to bins 0 to 87, so the total count is kept.
  // A bin cut to the limit can end above it again, as there is no second round.
  const auto each = static_cast<uint32_t>(excess / 256);
  const auto rest = static_cast<int>(excess % 256);
  for (int v = 0; v < 256; ++v)
    out[v] += each + (v < rest ? 1 : 0);
  return out;
}

std::array<uint8_t, 256> equalization_map(const Histogram& hist) {
  std::array<uint64_t, 256> cdf{};
  uint64_t run = 0;
  uint64_t c_min = 0;
  for (int v = 0; v < 256; ++v) {
    run += hist[v];
    cdf[v] = run;
    if (c_min == 0) c_min = run;
  }
  // If one bin holds the whole count, run equals c_min and the 1 prevents a division by zero.
  const double spread = static_cast<double>(run > c_min ? run - c_min : 1);
  std::array<uint8_t, 256> map{};
  for (int v = 0; v < 256; ++v) {
    // Converted before subtracting: below the first used bin cdf is less than c_min, and an
    // unsigned difference would wrap instead of going negative and clamping to 0.
    const double m = (static_cast<double>(cdf[v]) - static_cast<double>(c_min)) / spread * 255.0;
    map[v] = saturate_u8(m);
  }
  return map;
}

namespace {

// Per output coordinate along one axis: the two tiles to blend and the weight of the second.
struct Blend {
  std::vector<int> first;
  std::vector<int> second;
  std::vector<double> weight;
};

Blend make_blend(int extent, int tile, int tiles) {
  Blend b;
  b.first.resize(extent);
  b.second.resize(extent);
  b.weight.resize(extent);
  for (int p = 0; p < extent; ++p) {
    // Distance from the first tile's centre in tile units. With four tiles of 100 pixels, p = 175
    // gives 1.25: tiles 1 and 2, weight 0.25. At p = 20 it is -0.3, and the clamps leave tile 0
    // alone.
    const double f = (static_cast<double>(p) - tile / 2.0) / tile;
    const int i0 = std::clamp(static_cast<int>(std::floor(f)), 0, tiles - 1);
    b.first[p] = i0;
    b.second[p] = std::min(i0 + 1, tiles - 1);
    b.weight[p] = std::clamp(f - i0, 0.0, 1.0);
  }
  return b;
}

}  // namespace

cv::Mat clahe(const cv::Mat& grey, double clip, int tiles) {
  CV_Assert(grey.type() == CV_8UC1 && tiles >= 1);
  const int w = grey.cols;
  const int h = grey.rows;
  // Past this check tw and th are at least 1, which make_blend needs because it divides by them.
  if (w < tiles || h < tiles) return grey.clone();
  const int tw = w / tiles;
  const int th = h / tiles;
  std::vector<std::array<uint8_t, 256>> maps(static_cast<size_t>(tiles) * tiles);
  cv::parallel_for_(cv::Range(0, tiles * tiles), [&](const cv::Range& r) {
    for (int t = r.start; t < r.end; ++t) {
      const int i = t / tiles;
      const int j = t % tiles;
      const int y0 = i * th;
      // The last tile takes the remainder: 1003 rows in 8 tiles give seven of 125 and one of 128.
      const int y1 = i == tiles - 1 ? h : y0 + th;
      const int x0 = j * tw;
      const int x1 = j == tiles - 1 ? w : x0 + tw;
      Histogram hist{};
      for (int y = y0; y < y1; ++y) {
        const uint8_t* s = grey.ptr<uint8_t>(y);
        for (int x = x0; x < x1; ++x)
          ++hist[s[x]];
      }
      // Each task writes its own slot of maps, so no lock is needed.
      maps[t] = equalization_map(clip_histogram(hist, clip));
    }
  });
  const Blend rows = make_blend(h, th, tiles);
  const Blend cols = make_blend(w, tw, tiles);
  cv::Mat out = new_image(grey.size(), CV_8UC1);
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const uint8_t* s = grey.ptr<uint8_t>(y);
      uint8_t* d = out.ptr<uint8_t>(y);
      const auto* top = &maps[static_cast<size_t>(rows.first[y]) * tiles];
      const auto* bottom = &maps[static_cast<size_t>(rows.second[y]) * tiles];
      const double wy = rows.weight[y];
      for (int x = 0; x < w; ++x) {
        const uint8_t v = s[x];
        const int j0 = cols.first[x];
        const int j1 = cols.second[x];
        const double wx = cols.weight[x];
        const double upper = (1 - wx) * top[j0][v] + wx * top[j1][v];
        const double lower = (1 - wx) * bottom[j0][v] + wx * bottom[j1][v];
        d[x] = saturate_u8((1 - wy) * upper + wy * lower);
      }
    }
  });
  return out;
}

}  // namespace qjv
