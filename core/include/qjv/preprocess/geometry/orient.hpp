#pragma once
// Quarter and half turns that stand the page upright: from the MRZ band unless a clear face
// stands upright already, else from the face, else from the one border strip that is much busier
// in edges than the band inside it.
#include <optional>

#include <opencv2/core.hpp>

#include "qjv/preprocess/doc_features/mrz_band.hpp"
#include "qjv/preprocess/face/face.hpp"
#include "qjv/preprocess/types.hpp"

namespace qjv {

// The image turned so that `side` comes to the bottom (8-bit RGB); none for Bottom.
std::optional<cv::Mat> rotate_by_side(const cv::Mat& image, Side side);

// Whether the outer border strip on `side` of an edge map is dense and clearly denser than the
// strip just inside it.
bool edge_strip_dense(const cv::Mat& edges, Side side);

cv::Mat orient_page(const cv::Mat& image, const FaceOrientation& face);

// The same, given the MRZ band already found on this very image with the input's thickness ratio
// (the pipeline has it from the class decision), so the band search is not run twice.
cv::Mat orient_page(const cv::Mat& image, const FaceOrientation& face, const MrzBand& band);

}  // namespace qjv
