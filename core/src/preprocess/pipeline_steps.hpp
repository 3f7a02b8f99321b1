#pragma once
// The steps of preprocess_document that other modules provide: page geometry, enhancement
// (enhance.hpp), the half-page split and the card crop. Each returns the next image, or its input
// unchanged when it does not apply; none modifies its input in place. pipeline_steps_pending.cpp
// holds pass-through definitions for the steps whose module does not exist yet; a module that
// defines its step deletes the stand-in.
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "preprocess/enhance.hpp"
#include "preprocess/face/face.hpp"
#include "preprocess/geometry/deskew.hpp"
#include "preprocess/geometry/split_spread.hpp"
#include "preprocess/types.hpp"

namespace qjv {

// Page geometry: orient_page here, deskew_page and split_spread in geometry/.
cv::Mat orient_page(const cv::Mat& image, const FaceOrientation& face);

// Passport half-page split, given the first row below the MRZ band.
cv::Mat half_page_split(const cv::Mat& image, std::optional<uint32_t> mrz_bottom);

// Permit card crop (changes only TaibaoZheng images) and the face-anchored trim with its matte.
cv::Mat card_crop(const cv::Mat& image, DocumentClass document_class);
cv::Mat face_anchored_trim(const cv::Mat& image);

}  // namespace qjv
