#pragma once
// Face-anchored cuts: a permit card cut out of a wider photograph, and uniform borders trimmed
// away around the document with the surround painted white.
#include <optional>

#include <opencv2/core.hpp>

#include "qjv/preprocess/card_rules.hpp"
#include "qjv/preprocess/face/face.hpp"
#include "qjv/preprocess/types.hpp"

namespace qjv {

// The face detected on an image that a step then returned unchanged: the next step on the same
// pixels takes it instead of running the detector again.
struct KnownFace {
  bool known = false;
  std::optional<FaceBox> face;
};

// Changes only TaibaoZheng images whose face is small against the photograph. When it detected
// the face and returns the image unchanged, it records the face in `found` (if given).
cv::Mat card_crop(const cv::Mat& image, DocumentClass document_class, KnownFace* found = nullptr);

// Trims border rows and columns that differ clearly from the document's middle, never into the
// window around the face and never more than 18% a side; then paint_matte decides. `known`: the
// face of this very image when an earlier step found it.
cv::Mat face_anchored_trim(const cv::Mat& image, const KnownFace& known = {});

// `trimmed`: `before` cut by `cuts`; `window`: the face window in `before`'s pixels. Floods the
// border-coloured surround (outside the window) from the edges in white, and returns the painted
// copy, the trimmed image, or `before` when trim and matte together removed under 20%.
cv::Mat paint_matte(const cv::Mat& trimmed, const FaceWindow& window, const TrimCuts& cuts,
                    const cv::Mat& before);

}  // namespace qjv
