#include "engine/ppocr/mrz_band.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <opencv2/imgproc.hpp>

#include "engine/ppocr/model_calls.hpp"
#include "engine/rules/line_shapes.hpp"
#include "image/colour.hpp"
#include "preprocess/geometry/deskew.hpp"

namespace qjv {

namespace {

constexpr double kTd3Characters = 44;
// Rows of the band: a piece of a line (a filler run alone, a line cut by the detector) will do.
constexpr size_t kRowMinCharacters = 8;
// Other characters a partial line may hold: the recogniser reads a filler as a mark.
constexpr size_t kMostOtherCharacters = 2;
// Baselines of a passport's two MRZ lines lie 5.6 to 6.2 mm apart on real pages, 2.2 to 2.45
// times the 2.54 mm pitch: a line not read is sought this many pitches from the other, and a row
// further than the upper bound (with room for a pitch measured short) is no line of the pair.
constexpr double kBaselineGapPitches = 2.35;
constexpr double kFarthestGapPitches = 3.2;
// Room at either end of a line, in pitches, and for characters read narrower than they are.
constexpr double kEndMarginPitches = 1.5;
constexpr double kLengthSlack = 1.04;
// Boxes share a row when they overlap by this share of the lower one's height.
constexpr double kRowOverlap = 0.5;
// Line 2 holds digits (the document number, dates, check digits): a row with fewer is not it.
constexpr size_t kLine2MinDigits = 6;
// Room around the pair within the band, in pitches.
constexpr double kBandMarginPitches = 2.0;
// The band's skew is sought over the pipeline's range of angles, on its ink: strokes darker by
// this much than the mean of a window a few pitches wide.
constexpr float kMostSkew = 8.0f;
constexpr double kInkBlockPitches = 1.5;
constexpr double kInkContrast = 12;
// The two lines' strongest rows of ink lie at least this many pitches apart; a line's rows reach
// as far as the ink is this share of its strongest row, and are read with this share of their
// height as margin above and below. Ink further than a few pitches from the line's own ends
// belongs to something else.
constexpr double kLeastGapPitches = 1.5;
constexpr double kSearchPitches = 1.0;
constexpr double kLineEdgeShare = 0.25;
constexpr double kLineMargin = 0.2;
constexpr double kWidestGapPitches = 3.0;
// A band whose lines are shorter than the recogniser's line height is enlarged to it (a smoother
// filter than the recogniser's own), at most this many times: beyond, no new detail appears.
constexpr double kMostEnlargement = 4.0;

// Fillers the recogniser reads as Chinese characters or brackets.
constexpr std::string_view kFillerLookAlikes[] = {"人", "八", "〈", "《"};

// The text's MRZ characters, a filler's look-alikes read as fillers, and the count of others.
struct Form {
  std::string mrz;
  size_t other = 0;
};

Form form_of(std::string_view text) {
  Form f;
  for (size_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    bool filler = false;
    for (std::string_view l : kFillerLookAlikes) {
      if (text.substr(i).starts_with(l)) {
        f.mrz += '<';
        i += l.size();
        filler = true;
        break;
      }
    }
    if (filler) continue;
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '<') {
      f.mrz += static_cast<char>(ch);
    } else if (ch != ' ' && ch != '\t' && (ch & 0xC0) != 0x80) {
      ++f.other;
    }
    ++i;
  }
  return f;
}

size_t digits(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

int height(const TextBox& b) {
  return static_cast<int>(b.y1 - b.y0) + 1;
}
int width(const TextBox& b) {
  return static_cast<int>(b.x1 - b.x0) + 1;
}

struct Row {
  TextBox box;     // all its boxes
  TextBox widest;  // its widest box: the others may be pieces of a skewed neighbour
  std::string form;
  int widths = 0;  // summed widths of its boxes: gaps between them hold unread characters
  double centre() const { return (widest.y0 + widest.y1) / 2.0; }
  double pitch() const { return form.empty() ? 0 : double(widths) / double(form.size()); }
};

// The rows of the boxes (boxes that share most of their height) whose text may be part of an MRZ
// line, top to bottom.
std::vector<Row> partial_rows(const std::vector<TextBox>& boxes,
                              const std::vector<std::string>& texts) {
  std::vector<size_t> order;
  for (size_t i = 0; i < boxes.size() && i < texts.size(); ++i)
    order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return boxes[a].y0 + boxes[a].y1 < boxes[b].y0 + boxes[b].y1;
  });
  std::vector<TextBox> extents;
  std::vector<std::vector<size_t>> members;
  for (size_t i : order) {
    const TextBox& b = boxes[i];
    bool joined = false;
    for (size_t r = 0; r < extents.size() && !joined; ++r) {
      TextBox& u = extents[r];
      const int overlap =
          static_cast<int>(std::min(u.y1, b.y1)) - static_cast<int>(std::max(u.y0, b.y0)) + 1;
      if (overlap < kRowOverlap * std::min(height(u), height(b))) continue;
      u = {std::min(u.x0, b.x0), std::min(u.y0, b.y0), std::max(u.x1, b.x1), std::max(u.y1, b.y1)};
      members[r].push_back(i);
      joined = true;
    }
    if (!joined) {
      extents.push_back(b);
      members.push_back({i});
    }
  }
  std::vector<Row> rows;
  for (size_t r = 0; r < extents.size(); ++r) {
    std::sort(members[r].begin(), members[r].end(),
              [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
    Row row{extents[r], boxes[members[r][0]], "", 0};
    std::string text;
    for (size_t i : members[r]) {
      text += texts[i];
      row.widths += width(boxes[i]);
      if (width(boxes[i]) > width(row.widest)) row.widest = boxes[i];
    }
    if (!is_partial_mrz_text(text, kRowMinCharacters)) continue;
    row.form = form_of(text).mrz;
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.centre() < b.centre(); });
  return rows;
}

}  // namespace

bool is_partial_mrz_text(std::string_view text, size_t min_characters) {
  const Form f = form_of(text);
  const bool digit_or_filler = f.mrz.find_first_of("<0123456789") != std::string::npos;
  return f.mrz.size() >= min_characters && f.other <= kMostOtherCharacters && digit_or_filler;
}

std::optional<MrzPair> find_mrz_pair(cv::Size image, const std::vector<TextBox>& boxes,
                                     const std::vector<std::string>& texts) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const std::vector<Row> rows = partial_rows(boxes, texts);
  if (rows.empty()) return std::nullopt;

  // Line 2: the lowest row with digits; line 1: the nearest row
  // above it shaped as one, within the zone's line gap.
  std::optional<size_t> two, one;
  for (size_t r = rows.size(); r-- > 0 && !two;)
    if (digits(rows[r].form) >= kLine2MinDigits) two = r;
  const auto near = [&](size_t upper, size_t lower) {
    const double pitch = std::max(rows[upper].pitch(), rows[lower].pitch());
    return rows[lower].centre() - rows[upper].centre() <= kFarthestGapPitches * pitch;
  };
  if (two) {
    for (size_t r = *two; r-- > 0 && !one;)
      if (rules::mrz_line1_shape(rows[r].form) && near(r, *two)) one = r;
    if (!one && *two > 0 && near(*two - 1, *two)) one = *two - 1;
  } else {
    for (size_t r = rows.size(); r-- > 0 && !one;)
      if (rules::mrz_line1_shape(rows[r].form)) one = r;
    if (!one) return std::nullopt;
  }

  double pitch = 0, left = image.width, right = 0;
  for (std::optional<size_t> r : {one, two}) {
    if (!r) continue;
    const double p = rows[*r].pitch();
    pitch = pitch == 0 ? p : std::min(pitch, p);
    left = std::min<double>(left, rows[*r].box.x0);
    right = std::max<double>(right, rows[*r].box.x1);
  }
  if (pitch <= 0) return std::nullopt;
  left -= kEndMarginPitches * pitch;
  right = std::max(right, left + (kTd3Characters + kEndMarginPitches) * pitch * kLengthSlack) +
          kEndMarginPitches * pitch;
  const auto clamp_x = [&](double x) {
    return static_cast<uint32_t>(std::clamp(x, 0.0, image.width - 1.0));
  };
  const auto clamp_y = [&](double y) {
    return static_cast<uint32_t>(std::clamp(y, 0.0, image.height - 1.0));
  };
  const auto whole = [&](double top, double bottom) {
    return TextBox{clamp_x(left), clamp_y(top), clamp_x(right), clamp_y(bottom)};
  };
  const double gap = kBaselineGapPitches * pitch;
  MrzPair pair;
  pair.pitch = pitch;
  if (one) pair.lines[0] = whole(rows[*one].widest.y0, rows[*one].widest.y1);
  if (two) pair.lines[1] = whole(rows[*two].widest.y0, rows[*two].widest.y1);
  if (!one) {
    const TextBox& l2 = rows[*two].widest;
    if (l2.y0 < gap) return std::nullopt;
    pair.lines[0] = whole(l2.y0 - gap, l2.y1 - gap);
  }
  if (!two) {
    const TextBox& l1 = rows[*one].widest;
    if (l1.y1 + gap > image.height - 1) return std::nullopt;
    pair.lines[1] = whole(l1.y0 + gap, l1.y1 + gap);
  }
  return pair;
}

cv::Rect mrz_band_region(cv::Size image, const MrzPair& pair) {
  const double m = kBandMarginPitches * pair.pitch;
  const TextBox& a = pair.lines[0];
  const TextBox& b = pair.lines[1];
  const cv::Rect region(cv::Point(static_cast<int>(std::floor(std::min(a.x0, b.x0) - m)),
                                  static_cast<int>(std::floor(std::min(a.y0, b.y0) - m))),
                        cv::Point(static_cast<int>(std::ceil(std::max(a.x1, b.x1) + m)) + 1,
                                  static_cast<int>(std::ceil(std::max(a.y1, b.y1) + m)) + 1));
  return region & cv::Rect(0, 0, image.width, image.height);
}

std::optional<MrzBandLines> locate_mrz_lines(const cv::Mat& band, double pitch,
                                             std::array<double, 2> centres) {
  if (band.empty() || pitch <= 0) return std::nullopt;
  const int block = 2 * static_cast<int>(kInkBlockPitches * pitch) + 3;
  // Strokes darker than their surroundings and among the band's darkest (a printed background's
  // pattern is lighter than the zone's ink).
  const auto ink_of = [&](const cv::Mat& rgb) {
    const cv::Mat grey = to_grey(rgb);
    cv::Mat local, dark;
    cv::adaptiveThreshold(grey, local, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                          block, kInkContrast);
    cv::threshold(grey, dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    return cv::Mat(local & dark);
  };
  const cv::Mat ink = ink_of(band);
  std::vector<cv::Point> points;
  cv::findNonZero(ink, points);
  if (points.empty()) return std::nullopt;
  // After a turn of d degrees a point's row is cos(d) y - sin(d) x (rotate_onto_canvas).
  std::vector<uint32_t> bins;
  const auto variance = [&](float d) {
    const double r = double(d) * std::numbers::pi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    const double offset = std::abs(s) * band.cols;
    bins.assign(static_cast<size_t>(band.rows + 2 * offset) + 2, 0);
    for (const cv::Point& p : points)
      ++bins[static_cast<size_t>(std::max(0.0, c * p.y - s * p.x + offset))];
    double sum = 0, sq = 0;
    for (uint32_t v : bins) {
      sum += v;
      sq += double(v) * v;
    }
    const double n = double(bins.size());
    return sq / n - (sum / n) * (sum / n);
  };
  const SkewSearch skew = search_skew(variance, kMostSkew);
  MrzBandLines out;
  out.degrees = skew_worth_rotating(skew) ? skew.angle : 0.0f;
  const cv::Mat turned = out.degrees != 0 ? ink_of(rotate_onto_canvas(band, out.degrees)) : ink;

  // Rows of ink, smoothed over a third of a pitch.
  std::vector<double> profile(static_cast<size_t>(turned.rows), 0.0);
  for (int y = 0; y < turned.rows; ++y)
    profile[static_cast<size_t>(y)] = cv::countNonZero(turned.row(y));
  const int reach = std::max(1, static_cast<int>(pitch / 3));
  std::vector<double> smooth(profile.size(), 0.0);
  for (int y = 0; y < turned.rows; ++y) {
    double sum = 0;
    int n = 0;
    for (int k = std::max(0, y - reach); k <= std::min(turned.rows - 1, y + reach); ++k, ++n)
      sum += profile[static_cast<size_t>(k)];
    smooth[static_cast<size_t>(y)] = sum / n;
  }
  // Each line's strongest row near where the boxes put it, its middle turned with the band.
  const double r = -double(out.degrees) * std::numbers::pi / 180.0;
  const double cy = (band.rows - 1) / 2.0;
  const double qy = (turned.rows - 1) / 2.0;
  const int gap = static_cast<int>(kLeastGapPitches * pitch);
  const int near = static_cast<int>(kSearchPitches * pitch);
  std::array<int, 2> peaks{};
  for (size_t i = 0; i < 2; ++i) {
    const int expected = static_cast<int>(std::cos(r) * (centres[i] - cy) + qy);
    int best = -1;
    for (int y = std::max(0, expected - near); y <= std::min(turned.rows - 1, expected + near); ++y)
      if (best < 0 || smooth[static_cast<size_t>(y)] > smooth[static_cast<size_t>(best)]) best = y;
    if (best < 0 || smooth[static_cast<size_t>(best)] <= 0) return std::nullopt;
    peaks[i] = best;
  }
  if (peaks[1] - peaks[0] < gap) return std::nullopt;
  for (const auto& [i, peak] : {std::pair{0, peaks[0]}, std::pair{1, peaks[1]}}) {
    const double floor = kLineEdgeShare * smooth[static_cast<size_t>(peak)];
    int top = peak, bottom = peak;
    while (top > 0 && smooth[static_cast<size_t>(top - 1)] >= floor && peak - top < gap / 2)
      --top;
    while (bottom + 1 < turned.rows && smooth[static_cast<size_t>(bottom + 1)] >= floor &&
           bottom - peak < gap / 2)
      ++bottom;
    const int margin = static_cast<int>(kLineMargin * (bottom - top + 1));
    top = std::max(0, top - margin);
    bottom = std::min(turned.rows - 1, bottom + margin);
    // The line's ink from its first to its last column, over gaps narrower than a few pitches.
    const cv::Mat rows = turned.rowRange(top, bottom + 1);
    std::vector<int> columns;
    for (int x = 0; x < rows.cols; ++x)
      if (cv::countNonZero(rows.col(x)) > 0) columns.push_back(x);
    if (columns.empty()) return std::nullopt;
    // The longest stretch of ink columns without a gap wider than kWidestGapPitches.
    const int widest_gap = static_cast<int>(kWidestGapPitches * pitch);
    size_t best_from = 0, best_to = 0, from = 0;
    for (size_t k = 1; k <= columns.size(); ++k) {
      if (k == columns.size() || columns[k] - columns[k - 1] > widest_gap) {
        if (columns[k - 1] - columns[from] > columns[best_to] - columns[best_from]) {
          best_from = from;
          best_to = k - 1;
        }
        from = k;
      }
    }
    const int end_margin = static_cast<int>(pitch);
    out.lines[static_cast<size_t>(i)] = {
        static_cast<uint32_t>(std::max(0, columns[best_from] - end_margin)),
        static_cast<uint32_t>(top),
        static_cast<uint32_t>(std::min(turned.cols - 1, columns[best_to] + end_margin)),
        static_cast<uint32_t>(bottom)};
  }
  return out;
}

MrzClasses mrz_classes(const std::vector<std::string>& dictionary) {
  MrzClasses out;
  out.classes.push_back(0);
  out.symbol.push_back(-1);
  for (size_t k = 0; k < dictionary.size(); ++k) {
    const std::string& entry = dictionary[k];
    int symbol = -1;
    if (entry.size() == 1 && kMrzAlphabet.find(entry[0]) != std::string_view::npos)
      symbol = static_cast<int>(kMrzAlphabet.find(entry[0]));
    for (std::string_view l : kFillerLookAlikes)
      if (entry == l) symbol = 0;
    if (symbol < 0) continue;
    out.classes.push_back(k + 1);  // class k + 1 is dictionary entry k
    out.symbol.push_back(symbol);
  }
  return out;
}

MrzLineReading mrz_line_reading(const ClassScores& scores, const MrzClasses& classes) {
  constexpr size_t kColumns = kMrzSymbols + 1;
  const size_t n = classes.classes.size();
  std::vector<float> folded(scores.steps * kColumns, 0.0f);
  for (size_t t = 0; t < scores.steps && (t + 1) * n <= scores.values.size(); ++t) {
    for (size_t k = 0; k < n; ++k) {
      float& cell = folded[t * kColumns + static_cast<size_t>(classes.symbol[k] + 1)];
      cell = std::max(cell, scores.values[t * n + k]);
    }
  }
  return decode_mrz_steps(folded, scores.steps);
}

std::optional<std::array<MrzLineReading, 2>> read_mrz_band(PpOcrEngine& engine, const cv::Mat& rgb,
                                                           const std::vector<TextBox>& boxes,
                                                           const std::vector<std::string>& texts) {
  const auto pair = find_mrz_pair(rgb.size(), boxes, texts);
  if (!pair) return std::nullopt;
  const cv::Rect region = mrz_band_region(rgb.size(), *pair);
  if (region.area() <= 0) return std::nullopt;
  cv::Mat band = rgb(region).clone();
  const std::array<double, 2> centres = {(pair->lines[0].y0 + pair->lines[0].y1) / 2.0 - region.y,
                                         (pair->lines[1].y0 + pair->lines[1].y1) / 2.0 - region.y};
  const auto located = locate_mrz_lines(band, pair->pitch, centres);
  if (!located) return std::nullopt;
  if (located->degrees != 0) band = rotate_onto_canvas(band, located->degrees);
  std::array<TextBox, 2> lines = located->lines;
  const int tallest = std::max(height(lines[0]), height(lines[1]));
  if (tallest < kLineHeight) {
    const double f = std::min(kMostEnlargement, double(kLineHeight) / tallest);
    cv::resize(band, band, cv::Size(), f, f, cv::INTER_CUBIC);
    for (TextBox& b : lines) {
      b = {static_cast<uint32_t>(b.x0 * f), static_cast<uint32_t>(b.y0 * f),
           std::min(static_cast<uint32_t>(b.x1 * f), static_cast<uint32_t>(band.cols - 1)),
           std::min(static_cast<uint32_t>(b.y1 * f), static_cast<uint32_t>(band.rows - 1))};
    }
  }
  const MrzClasses classes = mrz_classes(engine.dictionary);
  auto scores = read_line_scores(engine, band, {lines[0], lines[1]}, classes.classes);
  if (!scores) return std::nullopt;
  return std::array<MrzLineReading, 2>{mrz_line_reading((*scores)[0], classes),
                                       mrz_line_reading((*scores)[1], classes)};
}

}  // namespace qjv
