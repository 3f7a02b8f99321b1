#pragma once
// preprocess_document: one decoded photograph in, the image the text models read and a first
// document class out. The class is settled on the input as supplied (face orientation, MRZ band,
// red title bar); then the page is set upright, cropped, scaled, enhanced and cut down, and both
// sides are brought to multiples of the size quantum.
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "qjv/preprocess/types.hpp"

namespace qjv {

// Cannot fail. `image`: any decoded image (8-bit RGB from decode_image). Prints the STEP lines
// when QJV_DEBUG_STEPS is on.
PreparedImage preprocess_document(const cv::Mat& image, const PreprocessConfig& config);

// The first row below a passport's MRZ band in `image`, found with the thinner band limit; none
// for other classes or when the band is not at the bottom.
std::optional<uint32_t> find_passport_mrz_bottom(const cv::Mat& image,
                                                 DocumentClass document_class);

// The final size: within max_side on the longer side, then each side to the nearest multiple of
// the quantum (at least one quantum); quantum 0 leaves the sides.
cv::Size fit_size_quantum_size(int width, int height, uint32_t max_side, uint32_t quantum);

// Resizes to fit_size_quantum_size with the Lanczos (3-lobe) filter; unchanged when it already
// has that size.
cv::Mat fit_size_quantum(const cv::Mat& image, uint32_t max_side, uint32_t quantum);

}  // namespace qjv
