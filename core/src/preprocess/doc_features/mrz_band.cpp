#include "preprocess/doc_features/mrz_band.hpp"

#include <algorithm>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "image/image.hpp"
#include "preprocess/debug.hpp"

namespace qjv {

namespace {

// The morphology helpers take structuring elements up to this many pixels a side.
constexpr int kMaxElementSide = 127;
// Three gradient samples summed: above this (about 40 grey levels each) a column crosses a
// character stroke rather than paper grain or print noise.
constexpr int kStrokePeakLevel = 119;

// The work image: bands are searched on a copy whose longer side is at most this, lightly blurred
// so print dots and sensor noise do not make strokes.
constexpr float kWorkSide = 800.0f;
constexpr int kWorkMinSide = 64;
constexpr float kWorkBlurSigma = 0.8f;
// Smaller images cannot hold a readable zone.
constexpr int kMinImageSide = 200;

// Mask sides as a share of the work image's shorter side, with a floor in pixels, capped at 255.
// The character mask is about one character long and one stroke across; the merge mask joins the
// characters of a line and the two lines of the zone into one block.
constexpr int kMaxMaskSide = 255;
constexpr float kCharMaskLong = 0.025f;
constexpr int kCharMaskLongMin = 11;
constexpr float kCharMaskShort = 0.012f;
constexpr int kCharMaskShortMin = 5;
constexpr float kMergeMaskLong = 0.06f;
constexpr int kMergeMaskLongMin = 21;
constexpr float kMergeMaskShort = 0.035f;
constexpr int kMergeMaskShortMin = 22;
// The block is eroded by this square afterwards, so blocks that only touch come apart again.
constexpr int kMergeErodeSide = 5;
// Binarised just below Otsu's level, so fainter strokes count too.
constexpr int kOtsuSlack = 5;
// Strokes this close to the image's edge (share of the shorter side) belong to the page border.
constexpr float kEdgeClearShare = 0.05f;

// A zone runs along at least half the page and is at most a fifth of it thick.
constexpr float kMinLengthShare = 0.5f;
constexpr float kMaxThicknessShare = 0.2f;
// Profiles shorter than this many pixels are not counted.
constexpr int kMinProfileLength = 4;
// A line of 44 characters gives far more stroke peaks than this; a line of words gives fewer.
constexpr int kMinStrokePeaks = 24;
// A zone lies in the outer 30% of the page, across the band's direction.
constexpr float kMaxEdgeDistance = 0.3f;

}  // namespace

std::vector<cv::Point> rect_structuring_element(int width, int height) {
  std::vector<cv::Point> out;
  if (width < 1 || width > kMaxElementSide || height < 1 || height > kMaxElementSide) return out;
  out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int dy = -(height / 2); dy <= height - 1 - height / 2; ++dy) {
    for (int dx = -(width / 2); dx <= width - 1 - width / 2; ++dx)
      out.emplace_back(dx, dy);
  }
  return out;
}

int count_profile_peaks(const std::vector<int>& p) {
  const int n = static_cast<int>(p.size());
  int peaks = 0;
  for (int i = 2; i + 2 < n; ++i) {
    if (p[i] > kStrokePeakLevel && p[i] > p[i - 1] && p[i] > p[i - 2] && p[i] >= p[i + 1] &&
        p[i] >= p[i + 2]) {
      ++peaks;
    }
  }
  return peaks;
}

namespace {

int mask_side(float factor, int m, int floor) {
  return std::max(static_cast<int>(std::min<int64_t>(trunc_mul(factor, m), kMaxMaskSide)), floor);
}

MrzBand band_pass(const cv::Mat& grey, bool vertical, float min_thickness, bool debug) {
  MrzBand best;
  const int ww = grey.cols;
  const int hw = grey.rows;
  const int m = std::min(ww, hw);
  if (m <= 0) return best;

  const int cl = mask_side(kCharMaskLong, m, kCharMaskLongMin);
  const int cs = mask_side(kCharMaskShort, m, kCharMaskShortMin);
  const int ml = mask_side(kMergeMaskLong, m, kMergeMaskLongMin);
  const int ms = mask_side(kMergeMaskShort, m, kMergeMaskShortMin);
  const cv::Size char_mask = vertical ? cv::Size(cs, cl) : cv::Size(cl, cs);
  const cv::Size merge_mask = vertical ? cv::Size(ms, ml) : cv::Size(ml, ms);

  // Black-hat: dark strokes narrower than a character become bright.
  cv::Mat bh;
  cv::subtract(grey_close(grey, char_mask.width, char_mask.height), grey, bh);

  // Stroke gradient across the band's direction.
  cv::Mat response, g;
  cv::Scharr(bh, response, CV_16S, vertical ? 0 : 1, vertical ? 1 : 0, 1.0, 0.0,
             cv::BORDER_REPLICATE);
  cv::convertScaleAbs(response, g);

  const cv::Mat c = grey_close(g, char_mask.width, char_mask.height);
  const int level = otsu_level(c);
  const int t = level < kOtsuSlack ? 0 : level - kOtsuSlack;
  cv::Mat b;
  cv::threshold(c, b, t, 255, cv::THRESH_BINARY);

  // Strokes at the very edge belong to the page border, not to a band.
  const int clear = static_cast<int>(trunc_mul(kEdgeClearShare, m));
  if (clear > 0) {
    if (!vertical && ww > 1) {
      const int k = std::min(ww / 2, clear);
      b.colRange(0, k).setTo(0);
      b.colRange(ww - k, ww).setTo(0);
    } else if (vertical && hw > 1) {
      const int k = std::min(hw / 2, clear);
      b.rowRange(0, k).setTo(0);
      b.rowRange(hw - k, hw).setTo(0);
    }
  }

  const cv::Mat merged = grey_erode(grey_close(b, merge_mask.width, merge_mask.height),
                                    kMergeErodeSide, kMergeErodeSide);

  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(merged, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
  if (debug) {
    debug_print(fmt::format("  [{}] otsu_level={} char_kernel={}x{} merge_kernel={}x{} contours={}",
                            vertical ? "V" : "H", t, cl, cs, ml, ms, contours.size()));
  }

  // Outer borders in raster order of their starting pixel, as a border-following scan meets them.
  std::vector<size_t> outer;
  for (size_t i = 0; i < contours.size(); ++i) {
    if (hierarchy[i][3] < 0 && !contours[i].empty()) outer.push_back(i);
  }
  std::stable_sort(outer.begin(), outer.end(), [&](size_t a, size_t b2) {
    const cv::Point pa = contours[a][0];
    const cv::Point pb = contours[b2][0];
    return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
  });

  bool found = false;
  for (size_t idx : outer) {
    const cv::Rect r = cv::boundingRect(contours[idx]);
    const int x0 = std::max(r.x, 0);
    const int y0 = std::max(r.y, 0);
    const int bw = r.width - 1;
    const int bh2 = r.height - 1;
    if (bw == 0 || bh2 == 0) continue;
    const float long_r = vertical ? static_cast<float>(bh2) / static_cast<float>(hw)
                                  : static_cast<float>(bw) / static_cast<float>(ww);
    const float short_r = vertical ? static_cast<float>(bw) / static_cast<float>(ww)
                                   : static_cast<float>(bh2) / static_cast<float>(hw);
    if (!(long_r >= kMinLengthShare && short_r >= min_thickness && short_r <= kMaxThicknessShare)) {
      if (debug) {
        debug_print(
            fmt::format("    bbox=({},{},{},{}) long_r={:.3f} short_r={:.3f} aspect_ok=false", x0,
                        y0, bw, bh2, long_r, short_r));
      }
      continue;
    }

    // Stroke profile along the band, three lines across it, in the gradient before closing.
    std::vector<int> profile;
    if (!vertical) {
      const int xs = std::min(ww - 1, x0);
      const int xe = std::min(ww, x0 + bw);
      if (xs + kMinProfileLength < xe) {
        const int r1 = std::min(hw - 1, y0 + bh2 / 6);
        const int r3 = std::min(hw - 1, y0 + 3 * bh2 / 6);
        const int r5 = std::min(hw - 1, y0 + 5 * bh2 / 6);
        for (int x = xs; x < xe; ++x) {
          profile.push_back(g.at<uint8_t>(r1, x) + g.at<uint8_t>(r3, x) + g.at<uint8_t>(r5, x));
        }
      }
    } else {
      const int ys = std::min(hw - 1, y0);
      const int ye = std::min(hw, y0 + bh2);
      if (ys + kMinProfileLength < ye) {
        const int c1 = std::min(ww - 1, x0 + bw / 6);
        const int c3 = std::min(ww - 1, x0 + 3 * bw / 6);
        const int c5 = std::min(ww - 1, x0 + 5 * bw / 6);
        for (int y = ys; y < ye; ++y) {
          profile.push_back(g.at<uint8_t>(y, c1) + g.at<uint8_t>(y, c3) + g.at<uint8_t>(y, c5));
        }
      }
    }
    const int peaks = count_profile_peaks(profile);
    const bool ok = peaks > kMinStrokePeaks;
    if (debug) {
      debug_print(fmt::format("    bbox=({},{},{},{}) long_r={:.3f} short_r={:.3f} peaks={} ok={}",
                              x0, y0, bw, bh2, long_r, short_r, peaks, ok));
    }
    if (!ok) continue;

    const int centre = vertical ? x0 + bw / 2 : y0 + bh2 / 2;
    const int extent = vertical ? ww : hw;
    const bool far_half = centre >= extent / 2;
    const int d = far_half ? extent - centre : centre;
    const float rel = static_cast<float>(d) / static_cast<float>(extent);
    if (rel > kMaxEdgeDistance) continue;
    const float score = std::max(1.0f - 2.0f * rel, 0.0f) * long_r;
    if (!found || score > best.score) {
      found = true;
      best.x = static_cast<uint32_t>(x0);
      best.y = static_cast<uint32_t>(y0);
      best.width = static_cast<uint32_t>(bw);
      best.height = static_cast<uint32_t>(bh2);
      best.score = score;
      best.side =
          vertical ? (far_half ? Side::Right : Side::Left) : (far_half ? Side::Bottom : Side::Top);
    }
  }
  return best;
}

}  // namespace

MrzBand mrz_band_pass(const cv::Mat& grey, bool vertical, float min_thickness) {
  CV_Assert(grey.type() == CV_8UC1);
  return band_pass(grey, vertical, min_thickness, debug_switch_on(kDebugMrz));
}

MrzBand detect_mrz_band(const cv::Mat& image, float min_thickness) {
  const int w = image.cols;
  const int h = image.rows;
  if (w < kMinImageSide || h < kMinImageSide) return {};
  const bool debug = debug_switch_on(kDebugMrz);

  const float s = std::min(kWorkSide / static_cast<float>(std::max(w, h)), 1.0f);
  const cv::Size target = reduced_size(w, h, kWorkSide, kWorkMinSide);
  const cv::Mat reduced =
      (target == image.size()) ? image : resize_fit_triangle(image, target.width, target.height);
  const cv::Mat work = gaussian_blur(to_grey(reduced), kWorkBlurSigma);
  if (debug) debug_print(fmt::format("  resized={}x{} scale={:.3f}", work.cols, work.rows, s));

  const MrzBand hb = band_pass(work, false, min_thickness, debug);
  const MrzBand vb = band_pass(work, true, min_thickness, debug);
  MrzBand band;
  if (hb.side && vb.side) {
    band = vb.score > hb.score ? vb : hb;
  } else if (hb.side) {
    band = hb;
  } else if (vb.side) {
    band = vb;
  } else {
    return {};
  }

  const float k = 1.0f / std::max(s, 0.001f);
  const auto back = [&](uint32_t v, int cap) {
    const float scaled = round_half_away(static_cast<float>(v) * k);
    return static_cast<uint32_t>(std::min(scaled, static_cast<float>(cap)));
  };
  band.x = back(band.x, w);
  band.width = back(band.width, w);
  band.y = back(band.y, h);
  band.height = back(band.height, h);
  return band;
}

}  // namespace qjv
