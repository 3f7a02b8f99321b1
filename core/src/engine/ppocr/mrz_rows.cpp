#include "engine/ppocr/mrz_rows.hpp"

#include <algorithm>
#include <cmath>

#include "engine/rules/line_shapes.hpp"

namespace qjv {

namespace {

constexpr double kTd3Characters = 44;
// A partial line must hold this many MRZ characters to place the region: fewer are too few to
// measure the character pitch by (a passport number alone has nine).
constexpr size_t kRegionMinCharacters = 10;
// Within the region every row is looked at closely, and a piece of the filler run will do.
constexpr size_t kRowMinCharacters = 8;
// Other characters a partial line may hold: the recogniser reads a filler as "K" or a mark.
constexpr size_t kMostOtherCharacters = 2;
// Baselines of a passport's two MRZ lines lie 5.6 to 6.2 mm apart on real pages, 2.2 to 2.45
// times the 2.54 mm pitch; a region reaching this many pitches beyond the line read holds the
// other whole.
constexpr double kUnreadLineReach = 3.2;
// Where one row alone is found, the other is sought this many pitches above or below it.
constexpr double kBaselineGapPitches = 2.35;
// The page may lie up to the pipeline's deskew limit (8 degrees) askew: a line widened to its
// whole length drifts this share of the added width up or down.
constexpr double kSkewDrift = 0.14;
// Room at either end of a line, in pitches, and for characters read narrower than they are.
constexpr double kEndMarginPitches = 1.5;
constexpr double kLengthSlack = 1.04;
// Boxes share a row when they overlap by this share of the lower one's height.
constexpr double kRowOverlap = 0.5;

struct Count {
  size_t mrz = 0, other = 0;
  bool digit_or_filler = false;
};

Count count_characters(std::string_view text) {
  Count c;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch == ' ' || ch == '\t') continue;
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '<') {
      ++c.mrz;
      c.digit_or_filler = c.digit_or_filler || ch == '<' || (ch >= '0' && ch <= '9');
    } else if ((ch & 0xC0) != 0x80) {  // one count per code point
      ++c.other;
    }
  }
  return c;
}

bool partial(std::string_view text, size_t min_chars) {
  const Count c = count_characters(text);
  return c.mrz >= min_chars && c.other <= kMostOtherCharacters && c.digit_or_filler;
}

int height(const TextBox& b) {
  return static_cast<int>(b.y1 - b.y0) + 1;
}
int width(const TextBox& b) {
  return static_cast<int>(b.x1 - b.x0) + 1;
}

// Line 1 opens with P and holds no digit before its name; anything else is taken for line 2.
bool looks_like_line1(std::string_view text) {
  const std::string form = rules::mrz_chars_only(text);
  if (form.empty() || form[0] != 'P') return false;
  return form.find_first_of("0123456789") > 5;
}

struct Row {
  TextBox box;     // all its boxes
  TextBox widest;  // its widest box: the others may be pieces of a skewed neighbour
  std::string text;
  int widths = 0;  // summed widths of its boxes: gaps between them hold unread characters
};

}  // namespace

bool is_partial_mrz_text(std::string_view text) {
  return partial(text, kRegionMinCharacters);
}

std::optional<cv::Rect> mrz_region(cv::Size image, const std::vector<TextBox>& boxes,
                                   const std::vector<std::string>& texts) {
  double pitch = 0;
  size_t most = 0;
  std::optional<TextBox> extent;
  for (size_t i = 0; i < boxes.size() && i < texts.size(); ++i) {
    if (!partial(texts[i], kRegionMinCharacters)) continue;
    const TextBox& b = boxes[i];
    const size_t n = count_characters(texts[i]).mrz;
    if (n > most) {
      most = n;
      pitch = static_cast<double>(width(b)) / static_cast<double>(n);
    }
    if (!extent) {
      extent = b;
    } else {
      extent->x0 = std::min(extent->x0, b.x0);
      extent->y0 = std::min(extent->y0, b.y0);
      extent->x1 = std::max(extent->x1, b.x1);
      extent->y1 = std::max(extent->y1, b.y1);
    }
  }
  if (!extent || pitch <= 0) return std::nullopt;
  const double left = extent->x0 - kEndMarginPitches * pitch;
  const double line_end = extent->x0 + kTd3Characters * pitch * kLengthSlack;
  const double right = std::max<double>(extent->x1, line_end) + kEndMarginPitches * pitch;
  const double added = std::max(0.0, line_end - extent->x1);
  const double reach = kUnreadLineReach * pitch + kSkewDrift * added;
  const cv::Rect whole(0, 0, image.width, image.height);
  const cv::Rect region(cv::Point(static_cast<int>(std::floor(left)),
                                  static_cast<int>(std::floor(extent->y0 - reach))),
                        cv::Point(static_cast<int>(std::ceil(right)) + 1,
                                  static_cast<int>(std::ceil(extent->y1 + reach)) + 1));
  const cv::Rect clipped = region & whole;
  if (clipped.area() <= 0) return std::nullopt;
  return clipped;
}

std::vector<MrzRow> mrz_rows(cv::Size image, const std::vector<TextBox>& boxes,
                             const std::vector<std::string>& texts) {
  if (image.width <= 0 || image.height <= 0) return {};
  std::vector<size_t> order;
  for (size_t i = 0; i < boxes.size() && i < texts.size(); ++i)
    order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return boxes[a].y0 + boxes[a].y1 < boxes[b].y0 + boxes[b].y1;
  });
  std::vector<Row> rows;
  std::vector<std::vector<size_t>> members;
  for (size_t i : order) {
    const TextBox& b = boxes[i];
    bool joined = false;
    for (size_t r = 0; r < rows.size() && !joined; ++r) {
      TextBox& u = rows[r].box;
      const int overlap =
          static_cast<int>(std::min(u.y1, b.y1)) - static_cast<int>(std::max(u.y0, b.y0)) + 1;
      if (overlap < kRowOverlap * std::min(height(u), height(b))) continue;
      u = {std::min(u.x0, b.x0), std::min(u.y0, b.y0), std::max(u.x1, b.x1), std::max(u.y1, b.y1)};
      members[r].push_back(i);
      joined = true;
    }
    if (!joined) {
      rows.push_back({b, b, "", 0});
      members.push_back({i});
    }
  }
  // Each row's text in reading order, left to right.
  std::vector<Row> kept;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::sort(members[r].begin(), members[r].end(),
              [&](size_t a, size_t b) { return boxes[a].x0 < boxes[b].x0; });
    for (size_t i : members[r]) {
      rows[r].text += texts[i];
      rows[r].widths += width(boxes[i]);
      if (width(boxes[i]) > width(rows[r].widest)) rows[r].widest = boxes[i];
    }
    if (partial(rows[r].text, kRowMinCharacters)) kept.push_back(rows[r]);
  }
  if (kept.empty()) return {};

  double pitch = 0;
  double left = image.width;
  double right = 0;
  for (const Row& row : kept) {
    const double p =
        static_cast<double>(row.widths) / static_cast<double>(count_characters(row.text).mrz);
    pitch = pitch == 0 ? p : std::min(pitch, p);
    left = std::min<double>(left, row.box.x0);
    right = std::max<double>(right, row.box.x1);
  }
  left -= kEndMarginPitches * pitch;
  right = std::max(right, left + (kTd3Characters + kEndMarginPitches) * pitch * kLengthSlack) +
          kEndMarginPitches * pitch;
  const auto clamp_x = [&](double x) {
    return static_cast<uint32_t>(std::clamp(x, 0.0, image.width - 1.0));
  };
  const auto clamp_y = [&](double y) {
    return static_cast<uint32_t>(std::clamp(y, 0.0, image.height - 1.0));
  };
  const auto whole_row = [&](double top, double bottom) {
    return TextBox{clamp_x(left), clamp_y(top), clamp_x(right), clamp_y(bottom)};
  };
  std::vector<MrzRow> out;
  for (const Row& row : kept)
    out.push_back({whole_row(row.widest.y0, row.widest.y1), row.text});
  if (kept.size() == 1) {
    // The other line went unread altogether: sought where it would lie.
    const TextBox& line = kept[0].widest;
    const double gap = kBaselineGapPitches * pitch * (looks_like_line1(kept[0].text) ? 1 : -1);
    const double top = line.y0 + gap, bottom = line.y1 + gap;
    if (top >= 0 && bottom <= image.height - 1) {
      MrzRow other{whole_row(top, bottom), ""};
      if (gap > 0)
        out.push_back(std::move(other));
      else
        out.insert(out.begin(), std::move(other));
    }
  }
  return out;
}

}  // namespace qjv
