/*
 * Crops an image around the face found in it, judging edges by brightness. One path, for a single
 * document class, estimates the card's box from the face and trims its bottom by row means. The
 * other compares the image's middle with its border, cuts the margins, floods leftover border
 * colour with white and then decides which result to keep. Face and window are in the coordinates
 * of the image they were found in, so they are shifted or dropped once a crop is made.
 */
#include "preprocess/card.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "image/buffer.hpp"
#include "image/colour.hpp"
#include "image/geometry.hpp"
#include "preprocess/debug.hpp"
#include "preprocess/enhance_rules.hpp"
#include "preprocess/face/face.hpp"

namespace qjv {

namespace {

using Histogram256 = std::array<uint32_t, 256>;

FaceRect face_rect(const FaceBox& f) {
  return {static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.width),
          static_cast<int>(f.height)};
}

// Per-channel histograms of the columns [x0, x1) of the rows [y0, y1) (ends clamped).
template <int Channels>
void add_rect(std::array<Histogram256, Channels>& h, const cv::Mat& image, int x0, int y0, int x1,
              int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.cols);
  y1 = std::min(y1, image.rows);
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = image.ptr<uint8_t>(y);
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < Channels; ++c)
        ++h[c][s[Channels * x + c]];
  }
}

template <int Channels>
std::array<Histogram256, Channels> rect_histograms(const cv::Mat& image, int x0, int y0, int x1,
                                                   int y1) {
  std::array<Histogram256, Channels> h{};
  add_rect<Channels>(h, image, x0, y0, x1, y1);
  return h;
}

// Histograms of the ring of the outer `b` rows and columns, each pixel once.
template <int Channels>
std::array<Histogram256, Channels> ring_histograms(const cv::Mat& image, int b) {
  const int w = image.cols;
  const int h = image.rows;
  std::array<Histogram256, Channels> hist{};
  // The clamps keep the bands from overlapping on a small image: with h = 10 and b = 6 the top
  // band takes rows 0 to 5, the bottom one rows 6 to 9, and the side bands are empty.
  const int top = std::min(b, h);
  const int bottom = std::max(h - b, top);
  add_rect<Channels>(hist, image, 0, 0, w, top);
  add_rect<Channels>(hist, image, 0, bottom, w, h);
  const int left = std::min(b, w);
  const int right = std::max(w - b, left);
  add_rect<Channels>(hist, image, 0, top, left, bottom);
  add_rect<Channels>(hist, image, right, top, w, bottom);
  return hist;
}

}  // namespace

// Other classes come back before any detection and leave `known` untouched. Otherwise `known`
// records the search even when it found no face, so that a later step need not repeat it.
cv::Mat card_crop(const cv::Mat& image, DocumentClass document_class, KnownFace* known) {
  if (document_class != DocumentClass::TaibaoZheng) return image;
  const auto found = detect_face(image);
  // Every return below but the crop hands back `image` itself.
  if (known != nullptr) *known = {true, found};
  if (!found) return image;
  const bool on = debug_switch_on(kDebugCard);
  const int w = image.cols;
  const int h = image.rows;
  const FaceRect face = face_rect(*found);
  const float ratio = static_cast<float>(face.height) / static_cast<float>(h);
  if (on) {
    debug_print(fmt::format("  CARD {}x{} face=({},{},{},{}) face_h/h={:.3f} class={}", w, h,
                            face.x, face.y, face.width, face.height, ratio,
                            document_class_name(document_class)));
  }
  if (ratio >= kCardFaceShare) return image;
  const auto estimate = estimate_card(w, h, face);
  if (!estimate) return image;
  CardEstimate e = *estimate;

  const int yf = std::max(e.face_cy, 0);
  // Only the part below the face's centre is searched for the bottom edge. With fewer than two
  // columns or no more than 8 rows there, the estimated bottom stands.
  if (e.x1 > e.x0 + 1 && e.y1 > yf + 8) {
    const cv::Mat grey = to_grey(image(cv::Range(yf, e.y1), cv::Range(e.x0, e.x1)));
    std::vector<float> profile(grey.rows);
    for (int i = 0; i < grey.rows; ++i) {
      const uint8_t* s = grey.ptr<uint8_t>(i);
      uint64_t sum = 0;
      for (int x = 0; x < grey.cols; ++x)
        sum += s[x];
      profile[i] = static_cast<float>(sum) / static_cast<float>(grey.cols);
    }
    // Entry 0 of the profile is image row yf, not row 0, so the search is given yf along with it,
    // and its result is used as an image row.
    const CardEdgeSearch s = search_card_bottom(profile, yf, e.y1);
    if (s.contrasted && on) {
      debug_print(fmt::format(
          "  TRIM y_face={} y1={} lo={:.0f} hi={:.0f} thresh={:.0f} edge={} min_run={} -> {}", yf,
          e.y1, s.lo, s.hi, s.thresh, debug_optional(s.edge), s.min_run, s.y1));
    }
    e.y1 = s.y1;
  }
  if (e.y1 <= e.y0) return image;
  // The recorded face is in the coordinates of the uncropped image and would be misplaced in the
  // crop.
  if (known != nullptr) *known = {};
  return crop(image, e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0);
}

cv::Mat face_anchored_trim(const cv::Mat& image, const KnownFace& known) {
  const int w = image.cols;
  const int h = image.rows;
  if (w < 100 || h < 100) return image;
  const cv::Mat grey = to_grey(image);
  std::optional<FaceRect> face;
  // A known result with no face means that detection already ran and found none; it is not run
  // again.
  if (const auto found = known.known ? known.face : detect_face(image)) face = face_rect(*found);
  const FaceWindow window = face_window(w, h, face);

  const int iy0 = h / 5, iy1 = std::min(h - 1, 4 * h / 5);
  const int ix0 = w / 5, ix1 = std::min(w - 1, 4 * w / 5);
  // The sample is the middle three fifths, both ends included, hence the + 1: a width of 100 gives
  // columns 20 to 80.
  const int inner = histogram_median(rect_histograms<1>(grey, ix0, iy0, ix1 + 1, iy1 + 1)[0]);
  const int border =
      histogram_median(ring_histograms<1>(grey, std::max(std::min(w, h) / 50, 2))[0]);
  if (std::abs(inner - border) < 16) return image;

  // Halfway between the two medians: an inner 200 and a border 40 give 120, and pixels above 120
  // count as content. With a darker middle the comparison turns round.
  const float thresh = static_cast<float>(inner + border) / 2.0f;
  const bool brighter = inner > border;
  std::vector<int> rows(h, 0), cols(w, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = grey.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      const float v = s[x];
      if (brighter ? v > thresh : v < thresh) {
        ++rows[y];
        ++cols[x];
      }
    }
  }
  const auto cuts = trim_cuts(rows, cols, window);
  if (!cuts) return image;
  const int w2 = w - cuts->left - cuts->right;
  const int h2 = h - cuts->top - cuts->bottom;
  // paint_matte reads three bytes per pixel, so the crop must be in colour even when the input is
  // not.
  const cv::Mat trimmed = as_rgb(crop(image, cuts->left, cuts->top, w2, h2));
  return paint_matte(trimmed, window, *cuts, image);
}

cv::Mat paint_matte(const cv::Mat& trimmed, const FaceWindow& window, const TrimCuts& cuts,
                    const cv::Mat& before) {
  const int w2 = trimmed.cols;
  const int h2 = trimmed.rows;
  // The window comes in the coordinates of `before`; taking off the left and top cuts moves it
  // into the trimmed image. Its ends are inclusive, hence the clamp to w2 - 1 and h2 - 1.
  const FaceWindow win{
      std::clamp(window.x0 - cuts.left, 0, w2 - 1), std::clamp(window.y0 - cuts.top, 0, h2 - 1),
      std::clamp(window.x1 - cuts.left, 0, w2 - 1), std::clamp(window.y1 - cuts.top, 0, h2 - 1)};

  const auto ring = ring_histograms<3>(trimmed, std::max(std::min(w2, h2) / 10, 6));
  const int cy0 = h2 / 4, cy1 = 3 * h2 / 4, cx0 = w2 / 4, cx1 = 3 * w2 / 4;
  // Strictly between the quarter lines.
  const auto centre = rect_histograms<3>(trimmed, cx0 + 1, cy0 + 1, cx1, cy1);
  std::array<float, 3> bc{}, cc{};
  for (int c = 0; c < 3; ++c) {
    bc[c] = histogram_median(ring[c]);
    cc[c] = histogram_median(centre[c]);
  }
  const auto distance = [&](const uint8_t* p) {
    const float dr = p[0] - bc[0], dg = p[1] - bc[1], db = p[2] - bc[2];
    return std::sqrt(dr * dr + dg * dg + db * db);
  };
  // A pixel counts as border when its distance from the border's median colour is under 45% of the
  // distance between border and centre. With border (200, 200, 200) and centre (100, 100, 100) k
  // is about 78: a grey of 160 lies 69 away and passes, one of 150 lies 87 away and does not.
  // Equal medians give k = 0, and nothing passes.
  const float k =
      0.45f * std::sqrt((cc[0] - bc[0]) * (cc[0] - bc[0]) + (cc[1] - bc[1]) * (cc[1] - bc[1]) +
                        (cc[2] - bc[2]) * (cc[2] - bc[2]));

  // Breadth-first flood from every passing edge pixel; each pixel is queued at most once.
  cv::Mat painted = copy_image(trimmed);
  std::vector<uint8_t> seen(static_cast<size_t>(w2) * h2, 0);
  std::vector<int> queue;
  // Room for every pixel up front: growing by doubling would copy the queue and fault in each
  // larger block afresh, while reserved pages that are never reached cost nothing.
  queue.reserve(static_cast<size_t>(w2) * h2);
  const auto passes = [&](int x, int y) {
    // The window is a barrier as well as unpainted: the flood can go round it but not through it.
    if (x >= win.x0 && x <= win.x1 && y >= win.y0 && y <= win.y1) return false;
    return distance(trimmed.ptr<uint8_t>(y) + 3 * x) < k;
  };
  const auto visit = [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * w2 + x;
    if (seen[i]) return;
    // Marked before the test, so a pixel that fails is not measured again from its other
    // neighbours.
    seen[i] = 1;
    if (passes(x, y)) queue.push_back(static_cast<int>(i));
  };
  for (int x = 0; x < w2; ++x) {
    visit(x, 0);
    visit(x, h2 - 1);
  }
  for (int y = 0; y < h2; ++y) {
    visit(0, y);
    visit(w2 - 1, y);
  }
  // The queue grows while it is walked, so the loop goes by index and rereads the size. Entries
  // are never removed, which leaves queue.size() as the number of painted pixels for the verdict
  // below.
  for (size_t head = 0; head < queue.size(); ++head) {
    const int x = queue[head] % w2;
    const int y = queue[head] / w2;
    uint8_t* p = painted.ptr<uint8_t>(y) + 3 * x;
    p[0] = p[1] = p[2] = 255;
    if (x > 0) visit(x - 1, y);
    if (x + 1 < w2) visit(x + 1, y);
    if (y > 0) visit(x, y - 1);
    if (y + 1 < h2) visit(x, y + 1);
  }

  const MatteVerdict v =
      judge_matte(w2, h2, before.cols, before.rows, static_cast<long long>(queue.size()));
  if (debug_switch_on(kDebugSteps)) {
    debug_print(fmt::format("  STEP resid trim={:.1f}% matte={:.1f}% total={:.1f}% -> {}",
                            100.0f * v.trim, 100.0f * v.matte, 100.0f * v.total,
                            v.choice == MatteChoice::Untrimmed ? "SKIP (tight crop)" : "APPLY"));
  }
  switch (v.choice) {
    case MatteChoice::Untrimmed:
      // This gives up the trim as well as the paint.
      return before;
    case MatteChoice::TrimmedAndPainted:
      return painted;
    case MatteChoice::TrimmedOnly:
      break;
  }
  return trimmed;
}

}  // namespace qjv
