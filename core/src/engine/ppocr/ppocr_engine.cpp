// recognize of the text-model engine: decode the prepared image, read its lines, apply the rules,
// and read the MRZ its boxes show as MRZ lines. When that gives no sound MRZ on what may be a
// passport, the engine looks again as its reading plan says (reading_plan.hpp): turned back, the
// plain image, closer at the text, the page cut out along its outline; the best reading wins.
#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "engine/engine.hpp"
#include "engine/ppocr/model_calls.hpp"
#include "engine/ppocr/mrz_band.hpp"
#include "engine/ppocr/reading_plan.hpp"
#include "engine/rules/document_rules.hpp"
#include "image/codec.hpp"
#include "image/geometry.hpp"
#include "mrz/mrz_reading.hpp"
#include "preprocess/geometry/deskew.hpp"
#include "preprocess/geometry/page_quad.hpp"
#include "qjv/columns.hpp"

namespace qjv {

namespace {

// The detector sees the image at 960 pixels at most: a passport lying small in the frame (an
// open booklet on a desk) leaves its MRZ characters too small there. When the text fills at most
// this share of the image's longer side, its own extent is worth a closer look, which the
// detector then sees several times larger.
constexpr double kCloserLookMaxShare = 0.6;
// Margin around the text's extent, as a share of the image's longer side.
constexpr double kCloserLookMargin = 0.03;
// The skew search on the region: at full size (it is small), over the pipeline's range of angles.
constexpr float kCloserLookSkewScale = 1.0f;
constexpr float kCloserLookMaxSkew = 8.0f;
// Every look is read at the detector's own limit (a smaller image enlarged, at most this many
// times: beyond, no new detail appears).
constexpr int kLookSide = 960;
constexpr double kLookMostEnlargement = 3.0;
// A line box this many times longer one way than the other says which way the text runs; boxes
// nearer to square (single characters, stamps, the face) say nothing.
constexpr uint32_t kLineAspect = 2;
// Standing line boxes read turned either way to tell a quarter turn's direction: the tallest few.
constexpr size_t kDirectionBoxes = 4;
// An MRZ read in part: a line 1 shaped as one and most of a line 2.
constexpr size_t kMostOfALine = 36;
// A sound MRZ's line 1 read at least this surely is taken as read; below, another look may read
// it surer. On the specimens every misread line 1 was read less surely, and a third of the right
// ones.
constexpr float kSureLine1 = 0.6f;

// `image` enlarged until its side of `length` pixels reaches the detector's limit.
cv::Mat enlarged_to_look(const cv::Mat& image, int length) {
  if (length >= kLookSide) return image;
  const double f = std::min(kLookMostEnlargement, double(kLookSide) / length);
  cv::Mat larger;
  cv::resize(image, larger, cv::Size(), f, f, cv::INTER_CUBIC);
  return larger;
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

bool permit_number_read(const EngineOutcome& r) {
  if (!r || r->doc_type != DocType::Taibaozheng) return false;
  const auto number = r->fields.find(col::TAIBAOZHENG_NUMBER);
  return number != r->fields.end() && !number->second.empty();
}

// Letters, digits and fillers in `texts`: how much of them reads as text.
size_t readable(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const std::string& t : texts)
    for (char c : t)
      n += (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '<';
  return n;
}

// One look: its image, the pass over it, the rules' outcome with the MRZ read as MRZ lines.
struct Reading {
  cv::Mat image;
  std::vector<TextBox> boxes;
  std::vector<std::string> texts;  // one per box
  EngineOutcome outcome = fail(RecognitionError::not_target());
  LookOutcome shown;
};

class Reader {
 public:
  Reader(PpOcrEngine& engine, DocumentClass hint, std::optional<DocType> requested)
      : engine_(engine), hint_(hint), requested_(requested) {}

  Result<Reading> read(cv::Mat image) {
    // A small page is read at the detector's size: at its own, its MRZ characters are a few
    // pixels tall, too few for the detector to part the lines or the recogniser to tell O from 0.
    image = enlarged_to_look(image, std::max(image.cols, image.rows));
    auto pass = model_pass(engine_, image);
    if (!pass) return fail(std::move(pass).error());
    Reading r{std::move(image),
              std::move(pass->boxes),
              std::move(pass->texts),
              fail(RecognitionError::not_target()),
              {}};
    const std::vector<std::string> lines = drop_empty_lines(r.texts);
    r.outcome = rules::apply_document_rules(lines, hint_, requested_);
    const bool named_by_text = rules::classify_lines(lines, DocumentClass::Unknown).has_value();
    // A reading that may hide a passport: the rules took it for one, found no document in it, or
    // typed it from the image's class alone, the text naming no kind (a page turned over).
    const bool may_be_passport =
        r.outcome ? r.outcome->doc_type == DocType::Passport || (!named_by_text && !requested_)
                  : !requested_;
    r.shown.text_small = closer_look_region(r.image, r.boxes).has_value();
    r.shown.mrz_rows = find_mrz_pair(r.image.size(), r.boxes, r.texts).has_value();
    r.shown.text_turned =
        text_runs_up_or_down(r.boxes) || (!r.shown.mrz_rows && !named_by_text && may_be_passport);
    const std::optional<SettledMrz> mrz =
        may_be_passport ? read_mrz(r, lines) : std::optional<SettledMrz>();
    r.shown.quality = quality(r, named_by_text, mrz);
    if (mrz && mrz->sound) r.shown.certainty = mrz->line1_certainty;
    return r;
  }

 private:
  // The MRZ its boxes show, read as MRZ lines and settled; a sound one makes the reading a
  // passport's. Otherwise the rules' own lines, settled as text, where they are sound.
  std::optional<SettledMrz> read_mrz(Reading& r, const std::vector<std::string>& lines) {
    std::optional<SettledMrz> settled;
    if (auto band = read_mrz_band(engine_, r.image, r.boxes, r.texts))
      settled = settle_td3((*band)[0], (*band)[1], page_name_words(lines));
    if ((!settled || !settled->sound) && r.outcome && r.outcome->mrz_lines) {
      const auto& [l1, l2] = *r.outcome->mrz_lines;
      SettledMrz text =
          settle_td3(mrz_reading_of_text(l1), mrz_reading_of_text(l2), page_name_words(lines));
      if (text.sound || !settled) settled = std::move(text);
    }
    if (!settled) return std::nullopt;
    if (!r.outcome || r.outcome->doc_type != DocType::Passport) {
      if (!settled->sound) return std::nullopt;
      r.outcome = rules::apply_document_rules(lines, hint_, DocType::Passport);
    }
    r.outcome->mrz_lines = std::make_pair(settled->line1, settled->line2);
    return settled;
  }

  Quality quality(const Reading& r, bool named_by_text,
                  const std::optional<SettledMrz>& mrz) const {
    if (!r.outcome) return Quality::Nothing;
    if (r.outcome->doc_type != DocType::Passport) {
      // The looks seek an MRZ: a permit or another kind named by its text is what it is.
      return named_by_text || requested_ || permit_number_read(r.outcome) ? Quality::Settled
                                                                          : Quality::Named;
    }
    if (mrz && mrz->sound)
      return mrz->line1_certainty >= kSureLine1 ? Quality::Settled : Quality::Sound;
    if (r.outcome->mrz_lines && r.outcome->mrz_lines->second.size() >= kMostOfALine &&
        td3_line1_shape(r.outcome->mrz_lines->first))
      return Quality::PartialMrz;
    return Quality::Named;
  }

  PpOcrEngine& engine_;
  DocumentClass hint_;
  std::optional<DocType> requested_;
};

// The tallest standing line boxes of `latest`, read turned a quarter either way (one line reading
// each): the way that reads more as text is the way the page is turned back.
cv::Mat turned_a_quarter_back(PpOcrEngine& engine, const Reading& latest) {
  std::vector<TextBox> standing;
  for (const TextBox& b : latest.boxes)
    if (b.y1 - b.y0 + 1 >= kLineAspect * (b.x1 - b.x0 + 1)) standing.push_back(b);
  std::sort(standing.begin(), standing.end(),
            [](const TextBox& a, const TextBox& b) { return a.y1 - a.y0 > b.y1 - b.y0; });
  if (standing.size() > kDirectionBoxes) standing.resize(kDirectionBoxes);
  const cv::Mat cw = turn_quarter_cw(latest.image), ccw = turn_quarter_ccw(latest.image);
  const uint32_t h = static_cast<uint32_t>(latest.image.rows);
  const uint32_t w = static_cast<uint32_t>(latest.image.cols);
  std::vector<TextBox> in_cw, in_ccw;
  for (const TextBox& b : standing) {
    in_cw.push_back({h - 1 - b.y1, b.x0, h - 1 - b.y0, b.x1});
    in_ccw.push_back({b.y0, w - 1 - b.x1, b.y1, w - 1 - b.x0});
  }
  const auto score = [&](const cv::Mat& image, const std::vector<TextBox>& boxes) {
    auto texts = read_line_texts(engine, image, boxes);
    return texts ? readable(*texts) : 0;
  };
  return score(ccw, in_ccw) > score(cw, in_cw) ? ccw : cw;
}

}  // namespace

EngineOutcome PpOcrEngine::recognize(const std::string& image_path,
                                     const std::string& source_image_path, DocumentClass class_hint,
                                     std::optional<DocType> requested_type, float /*class_score*/) {
  auto rgb = read_image_file(image_path);
  if (!rgb) return fail(RecognitionError::failed(rgb.error()));
  Reader reader(*this, class_hint, requested_type);
  std::vector<Reading> readings;
  std::optional<std::string> failure;
  std::optional<cv::Mat> plain;
  bool plain_tried = false;
  const auto plain_image = [&]() -> const std::optional<cv::Mat>& {
    if (!plain_tried && !source_image_path.empty() && source_image_path != image_path)
      if (auto decoded = read_image_file(source_image_path)) plain = std::move(*decoded);
    plain_tried = true;
    return plain;
  };

  const auto image_for = [&](Look look) -> std::optional<cv::Mat> {
    switch (look) {
      case Look::Prepared:
        return *rgb;
      case Look::TurnedBack: {
        const Reading& latest = readings.back();
        if (text_runs_up_or_down(latest.boxes)) return turned_a_quarter_back(*this, latest);
        return turn_half(latest.image);
      }
      case Look::Plain:
        return plain_image();
      case Look::Closer: {
        const Reading& latest = readings.back();
        const auto region = closer_look_region(latest.image, latest.boxes);
        if (!region) return std::nullopt;
        // Straightened: the page's skew was sought on the whole photograph, where a textured
        // desk hides it.
        return deskew_page(latest.image(*region).clone(), kCloserLookSkewScale, kCloserLookMaxSkew);
      }
      case Look::PageCutOut: {
        // Sought on the plain image: preparing a photograph can blot a desk into page-like white.
        const cv::Mat& whole = plain_image() ? *plain_image() : *rgb;
        const auto quad = find_page_quad(whole);
        if (!quad) return std::nullopt;
        return cut_out_page(whole, *quad);
      }
    }
    return std::nullopt;
  };

  const PlanRun run = follow_plan(reading_plan, [&](Look look) -> std::optional<LookOutcome> {
    if (failure) return std::nullopt;
    auto image = image_for(look);
    if (!image) return std::nullopt;
    auto reading = reader.read(std::move(*image));
    if (!reading) {
      // A failed pass ends the looks; a reading that came before stands.
      failure = std::move(reading).error();
      return std::nullopt;
    }
    readings.push_back(std::move(*reading));
    return readings.back().shown;
  });
  if (readings.empty()) return fail(RecognitionError::failed(failure.value_or("no reading")));
  return std::move(readings[run.best.value_or(0)].outcome);
}

}  // namespace qjv
