/*
 * Turns text boxes into strings. Each box is cut out, along its quad if it is a tilted line and
 * upright otherwise, then scaled to a fixed height and normalised into colour planes.
 * recognize_box_texts sorts the crops by width, pads them into batches, runs the session and
 * decodes each crop's scores, putting the text back at its box's index. ppocr_recognize chains
 * detection and recognition, and the outer calls drop empty lines.
 */
#include "engine/ppocr/text_recognizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "engine/ppocr/ort_runtime.hpp"
#include "image/resample.hpp"
#include "text/unicode.hpp"

namespace qjv {

// Keeps the aspect ratio at the fixed line height: a 200 x 50 crop becomes four times as wide as
// kLineHeight. The result is at least 1, and a line that would exceed kWidestCrop is squeezed to
// fit.
uint32_t crop_target_width(uint32_t crop_width, uint32_t crop_height) {
  if (crop_height == 0) return 1;
  const float tw = std::ceil(static_cast<float>(crop_width) / static_cast<float>(crop_height) *
                             static_cast<float>(kLineHeight));
  if (!(tw >= 1.0f)) return 1;
  if (tw > static_cast<float>(kWidestCrop)) return kWidestCrop;
  return static_cast<uint32_t>(tw);
}

namespace {

float distance(const cv::Point2f& a, const cv::Point2f& b) {
  return static_cast<float>(cv::norm(a - b));
}

// A line is cut out along its rotated box only where it lies tilted and long: cut so, level lines
// and short blobs (a word, a character, whose rotated box turns with its outline) read real pages
// worse than upright boxes, which the reading's later steps were tuned on.
constexpr float kLineLike = 4.0f;   // the box's long side over its short one, at least
constexpr double kLeastTilt = 1.0;  // degrees

bool tilted_line(const TextQuad& q) {
  // The tilt is that of the top edge: a rise of 4 over 200 is 1.15 degrees and counts, a rise of 3
  // is 0.86 and does not.
  const cv::Point2f along = q[1] - q[0];
  const double tilt = std::abs(std::atan2(along.y, along.x)) * 180.0 / CV_PI;
  // The shorter long side is held against the longer short side, so a skewed quad must pass at its
  // worst: 200 by 40 passes (160 needed), 100 by 30 does not (120 needed).
  return tilt >= kLeastTilt && std::min(distance(q[0], q[1]), distance(q[3], q[2])) >=
                                   kLineLike * std::max(distance(q[0], q[3]), distance(q[1], q[2]));
}

}  // namespace

cv::Mat cut_out_quad(const cv::Mat& rgb, const TextQuad& q) {
  // Opposite sides may differ once corners were clamped; taking the longer one avoids shrinking
  // the other.
  const float w = std::max(distance(q[0], q[1]), distance(q[3], q[2]));
  const float h = std::max(distance(q[0], q[3]), distance(q[1], q[2]));
  const int cw = std::max(1, static_cast<int>(std::lround(w)));
  const int ch = std::max(1, static_cast<int>(std::lround(h)));
  // The quad's corners are the outer edges of its corner pixels, as are these.
  const float right = static_cast<float>(cw) - 0.5f, bottom = static_cast<float>(ch) - 0.5f;
  const cv::Point2f to[4] = {{-0.5f, -0.5f}, {right, -0.5f}, {right, bottom}, {-0.5f, bottom}};
  // Cubic: keeps strokes as sharp as an upright cut (bilinear read real pages' lines worse).
  cv::Mat line;
  // Where the cubic filter reaches beyond the image, edge pixels are repeated, so no dark rim is
  // drawn into the line.
  cv::warpPerspective(rgb, line, cv::getPerspectiveTransform(q.data(), to), cv::Size(cw, ch),
                      cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return line;
}

RecognitionCrop make_recognition_crop(const cv::Mat& rgb, const TextBox& box) {
  if (box.quad && tilted_line(*box.quad)) return line_crop(cut_out_quad(rgb, *box.quad));
  const uint32_t W = static_cast<uint32_t>(rgb.cols), H = static_cast<uint32_t>(rgb.rows);
  const uint32_t left = std::min(box.x0, W), top = std::min(box.y0, H);
  // Box edges are inclusive, so x0 10 and x1 19 make 10 pixels. An inverted box counts as 1 wide,
  // and 0 is left only when the box starts at or past the image's edge.
  const uint32_t cw = std::min(W - left, std::max(box.x1 >= box.x0 ? box.x1 - box.x0 + 1 : 0u, 1u));
  const uint32_t ch = std::min(H - top, std::max(box.y1 >= box.y0 ? box.y1 - box.y0 + 1 : 0u, 1u));
  RecognitionCrop crop;
  crop.width = crop_target_width(cw, ch);
  const size_t plane = static_cast<size_t>(kLineHeight) * crop.width;
  if (cw == 0 || ch == 0) {
    // A box outside the image: a black line, which reads as nothing.
    crop.planes.assign(plane * 3, -1.0f);
    return crop;
  }
  // This is a view into rgb's pixels, not a copy; line_crop only reads it.
  return line_crop(rgb(cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(cw),
                                static_cast<int>(ch))));
}

RecognitionCrop line_crop(const cv::Mat& region) {
  RecognitionCrop crop;
  crop.width =
      crop_target_width(static_cast<uint32_t>(region.cols), static_cast<uint32_t>(region.rows));
  const size_t plane = static_cast<size_t>(kLineHeight) * crop.width;
  const cv::Mat line = resize_triangle(region, static_cast<int>(crop.width), kLineHeight);
  crop.planes.resize(plane * 3);
  for (int y = 0; y < kLineHeight; ++y) {
    const uint8_t* row = line.ptr<uint8_t>(y);
    for (uint32_t x = 0; x < crop.width; ++x) {
      const size_t i = static_cast<size_t>(y) * crop.width + x;
      for (int p = 0; p < 3; ++p) {
        const float v = static_cast<float>(row[x * 3 + (2 - p)]) / 255.0f;
        // Maps 0 to -1 and 255 to 1. As in detection, plane 0 is blue.
        crop.planes[p * plane + i] = (v - 0.5f) / 0.5f;
      }
    }
  }
  return crop;
}

// Returns indices and leaves the crops in place. Neighbours in this order have similar widths, so
// a batch needs little padding.
std::vector<size_t> sort_crops_by_width(const std::vector<RecognitionCrop>& crops) {
  std::vector<size_t> order(crops.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return crops[a].width < crops[b].width; });
  return order;
}

// Class 0 is the blank, the last class is a space, and class k between them is dictionary[k - 1].
// The best classes 5, 5, 0, 5 give dictionary[4] twice: the repeat merges, the blank separates.
// scores must hold steps x classes values.
std::string ctc_greedy_decode(std::span<const float> scores, size_t steps, size_t classes,
                              const std::vector<std::string>& dictionary) {
  std::string text;
  bool have_prev = false;
  size_t prev = 0;
  for (size_t t = 0; t < steps; ++t) {
    const float* row = scores.data() + t * classes;
    size_t best = 0;
    float best_score = std::numeric_limits<float>::lowest();
    for (size_t k = 0; k < classes; ++k) {
      // The strict comparison gives ties to the lower class and passes over NaN; a row of NaN
      // alone reads as blank.
      if (row[k] > best_score) {
        best_score = row[k];
        best = k;
      }
    }
    if ((!have_prev || best != prev) && best != 0) {
      if (best == classes - 1)
        text += ' ';
      else if (best - 1 < dictionary.size())
        text += dictionary[best - 1];
    }
    // Blanks are remembered too, otherwise a doubled letter would collapse into one.
    prev = best;
    have_prev = true;
  }
  return unicode::trim(text);
}

// After this, an index no longer tells which box a line came from.
std::vector<std::string> drop_empty_lines(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& s) { return s.empty(); });
  return lines;
}

// On success texts[i] belongs to boxes[i], with an empty string where nothing was read. A failure
// in any batch discards the texts of earlier ones.
Result<std::vector<std::string>> recognize_box_texts(const cv::Mat& rgb,
                                                     const std::vector<TextBox>& boxes,
                                                     GuardedSession& recognition,
                                                     const std::vector<std::string>& dictionary) {
  std::vector<RecognitionCrop> crops;
  crops.reserve(boxes.size());
  for (const TextBox& box : boxes)
    crops.push_back(make_recognition_crop(rgb, box));
  const std::vector<size_t> order = sort_crops_by_width(crops);
  std::vector<std::string> texts(boxes.size());

  std::vector<float> batch;
  for (size_t start = 0; start < order.size(); start += kRecognitionBatch) {
    const size_t n = std::min(kRecognitionBatch, order.size() - start);
    uint32_t bw = 0;
    for (size_t j = 0; j < n; ++j)
      bw = std::max(bw, crops[order[start + j]].width);
    const size_t row_stride = bw;
    const size_t plane = static_cast<size_t>(kLineHeight) * bw;
    // Refilling with zeros clears the previous batch and pads narrower crops on the right; 0 is
    // mid grey after normalising.
    batch.assign(n * 3 * plane, 0.0f);
    for (size_t j = 0; j < n; ++j) {
      const RecognitionCrop& c = crops[order[start + j]];
      const size_t src_plane = static_cast<size_t>(kLineHeight) * c.width;
      for (size_t p = 0; p < 3; ++p) {
        for (int y = 0; y < kLineHeight; ++y) {
          // Source rows are c.width apart and batch rows bw apart, so each row is copied by
          // itself.
          const float* src = c.planes.data() + p * src_plane + static_cast<size_t>(y) * c.width;
          float* dst = batch.data() + (j * 3 + p) * plane + static_cast<size_t>(y) * row_stride;
          std::copy(src, src + c.width, dst);
        }
      }
    }
    const std::array<int64_t, 4> shape = {static_cast<int64_t>(n), 3, kLineHeight,
                                          static_cast<int64_t>(bw)};

    // Starts as a failure, which stands if no session is found below.
    Result<OrtOutput> out = fail("rec session is not loaded");
    std::string label;
    {
      // Locked anew for each batch, so other users of the session can run in between. The label is
      // copied for the messages built after the release.
      std::lock_guard lock(recognition.mutex);
      if (recognition.session) {
        label = recognition.session->label;
        out = run_ort_session(*recognition.session, kModelInput, shape, batch, kModelOutput);
      }
    }
    if (!out) return fail(std::move(out).error());
    const auto& dims = out->shape();
    if (dims.size() < 3) {
      return fail(fmt::format(
          "{} does not meet the model contract: its output has {} dimensions, not [n, T, C]", label,
          dims.size()));
    }
    // A negative dimension is taken as 0, so the cast cannot turn it into a huge count.
    const size_t steps = static_cast<size_t>(std::max<int64_t>(dims[1], 0));
    const size_t classes = static_cast<size_t>(std::max<int64_t>(dims[2], 0));
    const std::span<const float> values = out->values();
    size_t per_slot = 0, needed = 0;
    // The products are checked for overflow, since a wrapped one could pass the size test and let
    // the decoder read past the values.
    if (__builtin_mul_overflow(steps, classes, &per_slot) ||
        __builtin_mul_overflow(per_slot, n, &needed) || values.size() < needed) {
      return fail(
          fmt::format("{} does not meet the model contract: its output holds {} values, fewer than "
                      "{} x {} x {}",
                      label, values.size(), n, steps, classes));
    }
    for (size_t j = 0; j < n; ++j) {
      // Slot j of the batch holds crop order[start + j], so this undoes the sort by width.
      texts[order[start + j]] =
          ctc_greedy_decode(values.subspan(j * per_slot, per_slot), steps, classes, dictionary);
    }
  }
  return texts;
}

Result<std::vector<std::string>> recognize_boxes(const cv::Mat& rgb,
                                                 const std::vector<TextBox>& boxes,
                                                 GuardedSession& recognition,
                                                 const std::vector<std::string>& dictionary) {
  auto texts = recognize_box_texts(rgb, boxes, recognition, dictionary);
  if (!texts) return texts;
  return drop_empty_lines(std::move(*texts));
}

// The two sessions are locked one after the other, never together. An image without boxes gives an
// empty list, not an error.
Result<std::vector<std::string>> ppocr_recognize(PpOcrEngine& engine, const cv::Mat& rgb) {
  auto boxes = detect_text(rgb, engine.detection);
  if (!boxes) return fail(std::move(boxes).error());
  return recognize_boxes(rgb, *boxes, engine.recognition, engine.dictionary);
}

}  // namespace qjv
