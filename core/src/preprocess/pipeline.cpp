/*
 * Classifies a document image and carries it through a fixed chain of optional steps to a bounded
 * output size. The class is measured on the input alone and later gates the MRZ search and the
 * half split. From then on `current` holds the latest image and each step takes the previous one's
 * result, so positions measured on it hold only until the next crop or resize. The MRZ bottom is
 * therefore rescaled along with the image before the half split uses it.
 */
#include "preprocess/pipeline.hpp"

#include <algorithm>

#include "image/image.hpp"
#include "preprocess/debug.hpp"
#include "preprocess/doc_features/classify.hpp"
#include "preprocess/doc_features/mrz_band.hpp"
#include "preprocess/doc_features/red_bar.hpp"
#include "preprocess/face/face.hpp"
#include "preprocess/pipeline_steps.hpp"

namespace qjv {

// Gives the row just below the band, not its last row. A band on another side, or no band, counts
// as not found.
std::optional<uint32_t> find_passport_mrz_bottom(const cv::Mat& image,
                                                 DocumentClass document_class) {
  if (document_class != DocumentClass::TaiwanPassport) return std::nullopt;
  const MrzBand band = detect_mrz_band(image, kMrzMinThicknessPassportBottom);
  if (band.side != Side::Bottom) return std::nullopt;
  return band.y + band.height;
}

// Shrinks to max_side but does not enlarge to it, then snaps both sides to the quantum. With
// max_side 1600 and quantum 28, 4000 x 3000 becomes 1600 x 1200 and then 1596 x 1204. The two
// sides snap separately, so the aspect ratio can shift slightly.
cv::Size fit_size_quantum_size(int width, int height, uint32_t max_side, uint32_t quantum) {
  int64_t w1 = width;
  int64_t h1 = height;
  const int longer = std::max(width, height);
  if (longer > 0 && static_cast<uint32_t>(longer) > max_side) {
    const double s = static_cast<double>(max_side) / static_cast<double>(longer);
    w1 = static_cast<int64_t>(s * width);
    h1 = static_cast<int64_t>(s * height);
  }
  if (quantum == 0) return {static_cast<int>(w1), static_cast<int>(h1)};
  const int64_t q = quantum;
  // Rounds to the nearest multiple, halves upward; the outer max keeps a very thin side from
  // becoming 0.
  const auto snap = [q](int64_t v) { return std::max(q * ((v + q / 2) / q), q); };
  return {static_cast<int>(snap(w1)), static_cast<int>(snap(h1))};
}

cv::Mat fit_size_quantum(const cv::Mat& image, uint32_t max_side, uint32_t quantum) {
  const cv::Size s = fit_size_quantum_size(image.cols, image.rows, max_side, quantum);
  if (s == image.size() || s.width <= 0 || s.height <= 0) return image;
  return resize_lanczos3(image, s.width, s.height);
}

PreparedImage preprocess_document(const cv::Mat& input, const PreprocessConfig& config) {
  const bool steps = debug_switch_on(kDebugSteps);
  const auto step = [steps](std::string_view label, const cv::Mat& m, std::string_view extra) {
    if (!steps) return;
    debug_print(fmt::format("  STEP {:<5} {}x{}{}", label, m.cols, m.rows, extra));
  };

  // Analysis on the photograph as supplied; the class is final from here on.
  const FaceOrientation face = estimate_face_orientation(input);
  MrzBand band = detect_mrz_band(input, kMrzMinThicknessInput);
  // Resetting the band does two things: its score no longer counts towards the class, and
  // orient_page below does not see it.
  if (band_on_red_field(input, band)) band = {};
  const float mrz_score = band.side ? band.score : 0.0f;
  const float red_score = measure_red_bar(input);
  const Classification cls =
      classify_document(mrz_score, red_score, face, static_cast<uint32_t>(input.cols),
                        static_cast<uint32_t>(input.rows));
  step("raw", input, fmt::format(" class={}", document_class_name(cls.document_class)));

  cv::Mat current = input;
  if (config.auto_orient || config.deskew || config.split_two_pages) {
    // The current image is still the input, so the band found for the class serves here too.
    if (config.auto_orient) current = orient_page(current, face, band);
    if (config.deskew) current = deskew_page(current, config.deskew_scale, config.deskew_max_angle);
    if (config.split_two_pages) current = split_spread(current);
    step("geo", current, "");
  }

  if (config.crop_content) current = crop_to_content(current);

  // The row refers to the image as it stands now, so the search has to follow turning, deskewing
  // and content cropping. A row found before them would point elsewhere.
  const std::optional<uint32_t> passport_mrz_bottom =
      find_passport_mrz_bottom(current, cls.document_class);
  step("mrz", current, fmt::format(" passport_mrz_bottom={}", debug_optional(passport_mrz_bottom)));

  std::optional<uint32_t> mrz_bottom = passport_mrz_bottom;
  {
    const int old_height = current.rows;
    const cv::Size old_size = current.size();
    current = limit_max_side(current, config.max_side);
    // Shrinking from 3000 to 1500 rows gives a ratio of 0.5, so an MRZ bottom of 2400 becomes
    // 1200. Without this the half split would look for it below the image.
    if (current.size() != old_size && passport_mrz_bottom && old_height > 0) {
      const float ratio = static_cast<float>(current.rows) / static_cast<float>(old_height);
      mrz_bottom =
          static_cast<uint32_t>(round_half_away(static_cast<float>(*passport_mrz_bottom) * ratio));
    }
  }
  step("dscl", current, fmt::format(" mrz_bottom={}", debug_optional(mrz_bottom)));

  if (config.bilateral) {
    current = smooth_bilateral(current, config.bilateral_radius, config.bilateral_sigma_a,
                               config.bilateral_sigma_b);
  }
  if (config.correct_shading) current = correct_illumination(current);
  // A clip limit of 0 switches the step off, while a tile count of 0 is raised to 1.
  if (config.clahe_clip_limit > 0.0) {
    current =
        equalize_luma(current, config.clahe_clip_limit, std::max<uint64_t>(config.clahe_tiles, 1));
  }
  if (config.sharpen_amount > 0.0f) {
    current = sharpen_luma(current, config.sharpen_amount, config.sharpen_sigma);
  }
  // A ceiling at or below the knee leaves no range to compress into, so such settings skip the
  // step.
  if (config.compress_highlights && config.highlight_ceiling > config.highlight_knee) {
    current = compress_highlight_tones(current, config.highlight_knee, config.highlight_ceiling);
  }

  // This runs after the enhancement steps, so the edge densities it compares are those of the
  // enhanced image.
  if (cls.document_class == DocumentClass::TaiwanPassport && config.split_half_page) {
    current = half_page_split(current, mrz_bottom);
    step("half", current, "");
  }
  // card_crop can fill this in for face_anchored_trim. With crop_card off it stays in its default
  // state.
  KnownFace face_of_current;
  if (config.crop_card) {
    current = card_crop(current, cls.document_class, &face_of_current);
    step("card", current, "");
  }
  if (config.trim_to_face) {
    current = face_anchored_trim(current, face_of_current);
    step("resid", current, "");
  }

  // Crops since the first size limit have changed the sides, so the quantum can only be applied
  // here, after the last of them.
  current = fit_size_quantum(current, config.max_side, config.size_quantum);
  step("final", current, "");

  PreparedImage out;
  // The result never shares pixels with the caller's image.
  out.image =
      (current.channels() == 3 && current.depth() == CV_8U && current.datastart != input.datastart)
          ? current
          : to_rgb(current);
  out.input_width = static_cast<uint32_t>(input.cols);
  out.input_height = static_cast<uint32_t>(input.rows);
  out.width = static_cast<uint32_t>(out.image.cols);
  out.height = static_cast<uint32_t>(out.image.rows);
  // The product is formed in 64 bits: 70000 x 70000 is 4.9 billion, which would wrap in 32 bits
  // before the division.
  out.input_patches =
      static_cast<uint32_t>(static_cast<uint64_t>(out.input_width) * out.input_height / 784);
  out.patches = static_cast<uint32_t>(static_cast<uint64_t>(out.width) * out.height / 784);
  out.class_score = cls.class_score;
  out.document_class = cls.document_class;
  return out;
}

}  // namespace qjv
