/*
 * Narrows a page image to one half or to a band of rows around a face. Edge densities of the four
 * halves are tried first; if they give no cut, the face decides. All proportions and limits come
 * from half_split_rules, while this code measures pixels, crops and prints debug lines. Where no
 * split applies, a known MRZ bottom still trims the rows beneath it.
 */
#include "preprocess/half_split.hpp"

#include <algorithm>

#include "image/colour.hpp"
#include "image/filter.hpp"
#include "image/geometry.hpp"
#include "preprocess/debug.hpp"
#include "preprocess/face/face.hpp"
#include "preprocess/half_split_rules.hpp"

namespace qjv {

namespace {

void half_line(bool on, const std::string& line) {
  if (on) debug_print(line);
}

// Non-zero share of the rows [y0, y1) and columns [x0, x1) of an edge map; 0 for no area.
double density(const cv::Mat& edges, int y0, int y1, int x0, int x1) {
  if (y1 <= y0 || x1 <= x0) return 0.0;
  const double area = static_cast<double>(y1 - y0) * (x1 - x0);
  return cv::countNonZero(edges(cv::Range(y0, y1), cv::Range(x0, x1))) / area;
}

// The label is more than debug text: "tier1+2" selects the chained proportions of face_band_rows.
// The face box must have been found on this same image, since its rows are used directly.
std::optional<cv::Mat> band_crop(const cv::Mat& image, std::string_view label,
                                 const std::optional<FaceBox>& face) {
  if (!face) return std::nullopt;
  const bool on = debug_switch_on(kDebugHalf);
  const bool chained = label == "tier1+2";
  const int h = image.rows;
  const int cy = static_cast<int>(face->y + face->height / 2);
  half_line(on, fmt::format("  HALF {} face_y={} h={} chained={}", label, cy, h, chained));
  const auto rows = face_band_rows(h, cy, chained);
  if (!rows) {
    half_line(on, fmt::format("  HALF {}, band skipped (face edge or near-full span)", label));
    return std::nullopt;
  }
  half_line(on, fmt::format("  HALF {} band crop=(0,{},{},{})", label, rows->start, image.cols,
                            rows->height));
  return crop(image, 0, rows->start, image.cols, rows->height);
}

}  // namespace

// Runs the detector itself because a box found before a crop would not fit the rows of the cropped
// image.
std::optional<cv::Mat> half_band_crop(const cv::Mat& image, std::string_view label) {
  return band_crop(image, label, detect_face(image));
}

cv::Mat half_mrz_trim(const cv::Mat& image, uint32_t mrz_bottom) {
  // The clamp keeps a huge unsigned value from turning negative; mrz_trim_rows then rejects it for
  // lying beyond the image.
  const int d = static_cast<int>(std::min<uint32_t>(mrz_bottom, INT32_MAX));
  const auto trim = mrz_trim_rows(image.rows, d);
  if (!trim) return image;
  half_line(debug_switch_on(kDebugHalf),
            fmt::format("  HALF mrz-trim mrz_bottom={} margin={} h={} -> crop=(0,0,{},{})", d,
                        trim->margin, image.rows, image.cols, trim->keep_rows));
  return crop(image, 0, 0, image.cols, trim->keep_rows);
}

cv::Mat half_page_split(const cv::Mat& image, std::optional<uint32_t> mrz_bottom) {
  const bool on = debug_switch_on(kDebugHalf);
  const int w = image.cols;
  const int h = image.rows;
  const auto no_split = [&]() { return mrz_bottom ? half_mrz_trim(image, *mrz_bottom) : image; };
  if (w == 0 || h == 0) return image;
  const float aspect = static_cast<float>(h) / static_cast<float>(w);
  // Only clearly upright images are split: 1000 x 1050 (1.05) stops here, 1000 x 1400 (1.4) goes
  // on.
  if (aspect < 1.1f) {
    half_line(on, fmt::format("  HALF skip  {}x{} aspect_h/w={:.3f} < 1.1", w, h, aspect));
    return no_split();
  }

  const cv::Mat edges = canny(gaussian_blur(to_grey(image), 2.0f), 40, 120);
  HalfDensities d;
  d.top = density(edges, 0, h / 2, 0, w);
  d.bot = density(edges, h / 2, h, 0, w);
  d.left = density(edges, 0, h, 0, w / 2);
  d.right = density(edges, 0, h, w / 2, w);
  half_line(on, fmt::format("  HALF input {}x{} top_d={:.4f} bot_d={:.4f} left_d={:.4f} "
                            "right_d={:.4f}",
                            w, h, d.top, d.bot, d.left, d.right));

  const HalfCut cut = choose_half_cut(d);
  if (cut != HalfCut::None) {
    const HalfKeep keep = half_keep_box(w, h, cut, d);
    const PixelBox& b = keep.box;
    half_line(on, fmt::format("  HALF tier1 {} crop=({},{},{},{})", keep.keep, b.x, b.y, b.width,
                              b.height));
    cv::Mat result = crop(image, b.x, b.y, b.width, b.height);
    if (mrz_bottom) {
      // Cropping moved row 0 down by b.y, so the MRZ row must move with it. For h = 1010 and the
      // lower half kept, b.y is 505 - 60 = 445 and an MRZ bottom of 900 becomes 455. An MRZ above
      // the crop becomes 0, which mrz_trim_rows refuses.
      const int64_t below = static_cast<int64_t>(*mrz_bottom) - b.y;
      result = half_mrz_trim(result, static_cast<uint32_t>(std::max<int64_t>(below, 0)));
    }
    // A half that is still fairly tall is narrowed once more around its face: 1000 x 800 (1.25) is
    // tried, 1000 x 700 (1.43) is left alone. If no band results, the half stands.
    if (static_cast<float>(result.cols) / static_cast<float>(result.rows) < 1.3f) {
      if (auto band = half_band_crop(result, "tier1+2")) result = std::move(*band);
    }
    return result;
  }

  const std::optional<FaceBox> face = detect_face(image);
  if (face) {
    const int cy = static_cast<int>(face->y + face->height / 2);
    const int reach = h / 12;
    // Up to a twelfth of the height on either side of the face centre, clipped to the image: for h
    // = 1200 and a face at row 50, rows 0 to 149.
    const double centre_d = density(edges, std::max(cy - reach, 0), std::min(h, cy + reach), 0, w);
    const int f = std::max(h / 5, 1);
    // The strip is the fifth of the page at the end away from the face. For h = 1000 a face at row
    // 300 is compared with rows 800 to 999.
    const double opposite_d =
        cy < h / 2 ? density(edges, h - f, h, 0, w) : density(edges, 0, f, 0, w);
    half_line(on, fmt::format("  HALF tier2 guard face_y={} centre_d={:.4f} opposite_d={:.4f}", cy,
                              centre_d, opposite_d));
    if (closed_single_page(centre_d, opposite_d)) {
      half_line(on, "  HALF tier2 skip: closed single-page profile (opposite strip dense)");
      return no_split();
    }
  }
  if (auto band = band_crop(image, "tier2", face)) return std::move(*band);
  return no_split();
}

}  // namespace qjv
