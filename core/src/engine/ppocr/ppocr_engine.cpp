// recognize of the text-model engine: decode the prepared image, read its lines, apply the rules.
// When that gives no sound MRZ on what may be a passport, the engine looks again: closer at the
// text's own extent, turned when the text runs the wrong way, on the plain image, and at the page
// cut out along its outline; in each look whose MRZ lines were read only in part, closer at the
// MRZ's rows.
#include <time.h>

#include <algorithm>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <tuple>
#include <vector>

#include "common/result.hpp"
#include "engine/engine.hpp"
#include "engine/ppocr/mrz_doubts.hpp"
#include "engine/ppocr/mrz_rows.hpp"
#include "engine/ppocr/text_detector.hpp"
#include "engine/ppocr/text_recognizer.hpp"
#include "engine/rules/document_rules.hpp"
#include "image/codec.hpp"
#include "image/geometry.hpp"
#include "mrz/mrz_parser.hpp"
#include "mrz/mrz_repair.hpp"
#include "preprocess/geometry/deskew.hpp"
#include "preprocess/geometry/page_quad.hpp"
#include "qjv/columns.hpp"

namespace qjv {

namespace {

// The detector sees the image at 960 pixels at most: a passport lying small in the frame (an
// open booklet on a desk) leaves its MRZ characters too small there. When the text fills at most
// this share of the image's longer side, its own extent is read again, which the detector then
// sees several times larger.
constexpr double kCloserLookMaxShare = 0.6;
// Margin around the text's extent, as a share of the image's longer side.
constexpr double kCloserLookMargin = 0.03;
// The skew search on the region: at full size (it is small), over the pipeline's range of angles.
constexpr float kCloserLookSkewScale = 1.0f;
constexpr float kCloserLookMaxSkew = 8.0f;
// The MRZ's part of the image, and a page cut out, are read at the detector's own limit (a wider
// part is scaled down to it, a narrower one enlarged, at most this many times: beyond, no new
// detail appears).
constexpr int kLookSide = 960;
constexpr double kLookMostEnlargement = 3.0;
// Rows whose two readings are tried in every combination; with more (page text taken for a row)
// only all rows read whole are tried.
constexpr size_t kMostRowChoices = 3;
// A line box this many times longer one way than the other says which way the text runs; boxes
// nearer to square (single characters, stamps, the face) say nothing.
constexpr uint32_t kLineAspect = 2;

// Line 1 under no check digit, so only its shape can vouch for it: P, a type letter or filler,
// the issuing state, then a name. A line of fillers or of page text taken for it is not sound.
bool plausible_line1(const std::string& l1) {
  if (l1.size() < 10 || l1[0] != 'P') return false;
  for (size_t i = 1; i < 5; ++i)
    if (!((l1[i] >= 'A' && l1[i] <= 'Z') || l1[i] == '<')) return false;
  return std::count_if(l1.begin() + 5, l1.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) >= 2;
}

bool has_sound_mrz(const EngineOutcome& r, const rules::Lines& lines) {
  if (!r || !r->mrz_lines) return false;
  const auto& [line1, line2] = *r->mrz_lines;
  std::string l1;
  for (char c : line1)
    if (c != ' ') l1 += c;
  if (!plausible_line1(l1)) return false;
  l1.resize(std::min<size_t>(l1.size(), 44));
  l1.resize(44, '<');
  std::string l2;
  for (char c : line2)
    if (c != ' ') l2 += c;
  if (auto repaired = repair_td3_lines(line1, line2)) {
    std::tie(l1, l2) = std::move(*repaired);
  } else if (!parse_td3_mrz(l1, line2).valid) {
    return false;
  }
  // The issuing state of line 1 is the nationality of line 2 on all but rare passports: where
  // they differ, a misread of line 1 is the likelier cause and another look is worth taking;
  // so it is where line 1's names lack letters of the name printed on the page, or its last name.
  return l2.size() >= 13 && l1.compare(2, 3, l2, 10, 3) == 0 && !names_short_of_page(l1, lines) &&
         !names_end_before_page(l1, lines);
}

// `image` enlarged until its side of `length` pixels reaches the detector's limit.
cv::Mat enlarged_to_look(const cv::Mat& image, int length) {
  if (length >= kLookSide) return image;
  const double f = std::min(kLookMostEnlargement, double(kLookSide) / length);
  cv::Mat larger;
  cv::resize(image, larger, cv::Size(), f, f, cv::INTER_CUBIC);
  return larger;
}

int64_t process_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The models' two calls, counted in the engine's counters.
Result<std::vector<TextBox>> detect(PpOcrEngine& engine, const cv::Mat& rgb) {
  const int64_t start = process_cpu_ns();
  auto boxes = detect_text(rgb, engine.detection);
  engine.counters.detection_cpu_ns += process_cpu_ns() - start;
  ++engine.counters.model_passes;
  return boxes;
}

// `line_reading`: the boxes come from no detector run of their own (rows widened to a line).
Result<std::vector<std::string>> recognise(PpOcrEngine& engine, const cv::Mat& rgb,
                                           const std::vector<TextBox>& boxes, bool line_reading) {
  const int64_t start = process_cpu_ns();
  auto texts = recognize_box_texts(rgb, boxes, engine.recognition, engine.dictionary);
  engine.counters.recognition_cpu_ns += process_cpu_ns() - start;
  if (line_reading) ++engine.counters.line_readings;
  return texts;
}

struct Reading {
  std::vector<TextBox> boxes;
  std::vector<std::string> texts;  // one per box
  std::vector<std::string> lines;  // the texts that are not empty
  EngineOutcome outcome;
};

Result<Reading> read(PpOcrEngine& engine, const cv::Mat& rgb, DocumentClass class_hint,
                     std::optional<DocType> requested_type) {
  auto boxes = detect(engine, rgb);
  if (!boxes) return fail(std::move(boxes).error());
  auto texts = recognise(engine, rgb, *boxes, false);
  if (!texts) return fail(std::move(texts).error());
  std::vector<std::string> lines = drop_empty_lines(*texts);
  auto outcome = rules::apply_document_rules(lines, class_hint, requested_type);
  return Reading{std::move(*boxes), std::move(*texts), std::move(lines), std::move(outcome)};
}

// The MRZ looked at closely: the part of the image around its partial lines, straightened and
// brought to the detector's size, its rows read whole. Each row is taken either as read whole or
// as its boxes read (a row box over a skewed line can read worse than the detector's own): the
// first choice that gives a sound MRZ. The reading's other lines stay for the rules (the names).
std::optional<EngineOutcome> reread_mrz_rows(PpOcrEngine& engine, const cv::Mat& rgb,
                                             const Reading& reading, DocumentClass class_hint,
                                             std::optional<DocType> requested_type) {
  const auto region = mrz_region(rgb.size(), reading.boxes, reading.texts);
  if (!region) return std::nullopt;
  cv::Mat band = deskew_page(rgb(*region).clone(), kCloserLookSkewScale, kCloserLookMaxSkew);
  band = enlarged_to_look(band, band.cols);
  auto boxes = detect(engine, band);
  if (!boxes) return std::nullopt;
  auto texts = recognise(engine, band, *boxes, false);
  if (!texts) return std::nullopt;
  const std::vector<MrzRow> rows = mrz_rows(band.size(), *boxes, *texts);
  if (rows.empty()) return std::nullopt;
  std::vector<TextBox> row_boxes;
  for (const MrzRow& row : rows)
    row_boxes.push_back(row.box);
  auto whole = recognise(engine, band, row_boxes, true);
  if (!whole) return std::nullopt;

  rules::Lines page;
  for (const std::string& line : reading.lines)
    if (!is_partial_mrz_text(line)) page.push_back(line);
  // Choices as bits, one per row (set: the row's boxes as read); all rows whole first.
  const size_t choices = rows.size() <= kMostRowChoices ? size_t{1} << rows.size() : 1;
  for (size_t choice = 0; choice < choices; ++choice) {
    rules::Lines lines = page;
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string& line = (choice >> i) & 1 ? rows[i].joined : (*whole)[i];
      if (!line.empty()) lines.push_back(line);
    }
    auto outcome = rules::apply_document_rules(lines, class_hint, requested_type);
    if (has_sound_mrz(outcome, lines)) return outcome;
  }
  return std::nullopt;
}

// The extent of the boxes with a margin, when it is small enough to be worth a closer look.
std::optional<cv::Rect> closer_look_region(const cv::Mat& rgb, const std::vector<TextBox>& boxes) {
  if (boxes.empty()) return std::nullopt;
  uint32_t x0 = boxes[0].x0, y0 = boxes[0].y0, x1 = boxes[0].x1, y1 = boxes[0].y1;
  for (const TextBox& b : boxes) {
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
  const int longer = std::max(rgb.cols, rgb.rows);
  const int extent = static_cast<int>(std::max(x1 - x0, y1 - y0)) + 1;
  if (extent > kCloserLookMaxShare * longer) return std::nullopt;
  const int m = static_cast<int>(kCloserLookMargin * longer);
  const cv::Rect region(
      cv::Point(std::max(0, static_cast<int>(x0) - m), std::max(0, static_cast<int>(y0) - m)),
      cv::Point(std::min(rgb.cols, static_cast<int>(x1) + 1 + m),
                std::min(rgb.rows, static_cast<int>(y1) + 1 + m)));
  return region.area() > 0 ? std::optional(region) : std::nullopt;
}

// The region straightened: the page's skew was sought on the whole photograph, where a textured
// desk hides it; a skewed line's upright box would hold part of its neighbour, which on an MRZ,
// with its lines close together, spoils both.
cv::Mat closer_look(const cv::Mat& rgb, const cv::Rect& region) {
  return deskew_page(rgb(region).clone(), kCloserLookSkewScale, kCloserLookMaxSkew);
}

bool permit_number_read(const EngineOutcome& r) {
  if (!r || r->doc_type != DocType::Taibaozheng) return false;
  const auto number = r->fields.find(col::TAIBAOZHENG_NUMBER);
  return number != r->fields.end() && !number->second.empty();
}

// Whether more line boxes stand upright than lie flat: the page is turned a quarter.
bool text_runs_up_or_down(const std::vector<TextBox>& boxes) {
  int tall = 0, wide = 0;
  for (const TextBox& b : boxes) {
    const uint32_t w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
    if (h >= kLineAspect * w) ++tall;
    if (w >= kLineAspect * h) ++wide;
  }
  return tall > wide;
}

}  // namespace

EngineOutcome PpOcrEngine::recognize(const std::string& image_path,
                                     const std::string& source_image_path, DocumentClass class_hint,
                                     std::optional<DocType> requested_type, float /*class_score*/) {
  auto rgb = read_image_file(image_path);
  if (!rgb) return fail(RecognitionError::failed(rgb.error()));
  auto first = read(*this, *rgb, class_hint, requested_type);
  if (!first) return fail(RecognitionError::failed(first.error()));

  // A reading that may hide a passport: the rules took it for one, found no document in it, or
  // typed it from the image's class alone, the text naming no kind (a page turned upside down).
  const EngineOutcome& outcome = first->outcome;
  const bool untyped_text = !rules::classify_lines(first->lines, DocumentClass::Unknown);
  const bool may_be_passport =
      outcome ? outcome->doc_type == DocType::Passport || (untyped_text && !requested_type)
              : outcome.error().kind == RecognitionError::Kind::NotTarget && !requested_type;
  if (!may_be_passport || has_sound_mrz(outcome, first->lines)) return std::move(first->outcome);
  if (auto r = reread_mrz_rows(*this, *rgb, *first, class_hint, requested_type))
    return std::move(*r);

  // A further look is taken when it gives a sound MRZ; failing that, where the first reading
  // found no document, the first look whose text names one. A look at a whole image whose text
  // lies small in it is read closer once more.
  std::optional<EngineOutcome> typed;
  std::vector<TextBox> seen;  // the boxes of the latest look
  std::function<std::optional<EngineOutcome>(const cv::Mat&, bool)> sound =
      [&](const cv::Mat& image, bool closer) -> std::optional<EngineOutcome> {
    auto again = read(*this, image, class_hint, requested_type);
    if (!again) return std::nullopt;
    seen = again->boxes;
    if (has_sound_mrz(again->outcome, again->lines)) return std::move(again->outcome);
    if (auto r = reread_mrz_rows(*this, image, *again, class_hint, requested_type)) return r;
    if (!outcome && !typed && again->outcome &&
        rules::classify_lines(again->lines, DocumentClass::Unknown))
      typed = std::move(again->outcome);
    if (!closer) return std::nullopt;
    const auto region = closer_look_region(image, again->boxes);
    return region ? sound(closer_look(image, *region), false) : std::nullopt;
  };
  const auto region = closer_look_region(*rgb, first->boxes);
  const cv::Mat text = region ? closer_look(*rgb, *region) : *rgb;
  std::vector<cv::Mat> looks;
  if (text_runs_up_or_down(first->boxes)) {
    looks = {turn_quarter_cw(text), turn_quarter_ccw(text)};
  } else {
    if (region) looks.push_back(text);
    looks.push_back(turn_half(text));
  }
  for (const cv::Mat& look : looks)
    if (auto r = sound(look, !region)) return std::move(*r);

  std::optional<cv::Mat> plain;
  if (!source_image_path.empty() && source_image_path != image_path) {
    if (auto decoded = read_image_file(source_image_path)) {
      plain = std::move(*decoded);
      if (auto r = sound(*plain, true)) return std::move(*r);
    }
  }

  // A page lying small in a photograph, on a desk whose grain the detector takes for text or
  // which leaves the page's own text too small to find: cut out along its outline, sought on the
  // plain image (preparing a photograph can blot a desk into page-like white), read the way its
  // text runs. Not for a permit whose number was read: its card is found, only its kind unnamed.
  const cv::Mat& whole = plain ? *plain : *rgb;
  if (const auto quad = permit_number_read(outcome) ? std::nullopt : find_page_quad(whole)) {
    cv::Mat page = cut_out_page(whole, *quad);
    page = enlarged_to_look(page, std::max(page.cols, page.rows));
    if (auto r = sound(page, false)) return std::move(*r);
    const std::vector<cv::Mat> turns =
        text_runs_up_or_down(seen)
            ? std::vector<cv::Mat>{turn_quarter_cw(page), turn_quarter_ccw(page)}
            : std::vector<cv::Mat>{turn_half(page)};
    for (const cv::Mat& look : turns)
      if (auto r = sound(look, false)) return std::move(*r);
  }
  if (typed) return std::move(*typed);
  return std::move(first->outcome);
}

}  // namespace qjv
