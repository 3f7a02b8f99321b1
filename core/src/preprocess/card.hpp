#pragma once
// Face-anchored cuts: a permit card cut out of a wider photograph, and uniform borders trimmed
// away around the document with the surround painted white.
#include <opencv2/core.hpp>

#include "preprocess/card_rules.hpp"
#include "preprocess/types.hpp"

namespace qjv {

// Changes only TaibaoZheng images whose face is small against the photograph.
cv::Mat card_crop(const cv::Mat& image, DocumentClass document_class);

// Trims border rows and columns that differ clearly from the document's middle, never into the
// window around the face and never more than 18% a side; then paint_matte decides.
cv::Mat face_anchored_trim(const cv::Mat& image);

// `trimmed`: `before` cut by `cuts`; `window`: the face window in `before`'s pixels. Floods the
// border-coloured surround (outside the window) from the edges in white, and returns the painted
// copy, the trimmed image, or `before` when trim and matte together removed under 20%.
cv::Mat paint_matte(const cv::Mat& trimmed, const FaceWindow& window, const TrimCuts& cuts,
                    const cv::Mat& before);

}  // namespace qjv
