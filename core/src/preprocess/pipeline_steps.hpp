#pragma once
// Steps of preprocess_document that the page-geometry, enhancement, half-page and card modules
// provide. Each returns the next image, or its input unchanged when it does not apply; none
// modifies its input in place. pipeline_steps_pending.cpp holds pass-through definitions for the
// steps whose module does not exist yet; a module that defines its step deletes the stand-in.
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "preprocess/face/face.hpp"
#include "preprocess/types.hpp"

namespace qjv {

// Page geometry.
cv::Mat orient_page(const cv::Mat& image, const FaceOrientation& face);
cv::Mat deskew_page(const cv::Mat& image, float deskew_scale, float deskew_max_angle);
cv::Mat split_spread(const cv::Mat& image);

// Enhancement.
cv::Mat crop_to_content(const cv::Mat& image);
cv::Mat limit_max_side(const cv::Mat& image, uint32_t max_side);
cv::Mat smooth_bilateral(const cv::Mat& image, uint8_t radius, float sigma_spatial,
                         float sigma_colour);
cv::Mat correct_illumination(const cv::Mat& image);
cv::Mat equalize_luma(const cv::Mat& image, double clip_limit, uint64_t tiles);
cv::Mat sharpen_luma(const cv::Mat& image, float amount, float sigma);
cv::Mat compress_highlight_tones(const cv::Mat& image, uint8_t knee, uint8_t ceiling);

// Passport half-page split, given the first row below the MRZ band.
cv::Mat half_page_split(const cv::Mat& image, std::optional<uint32_t> mrz_bottom);

// Permit card crop (changes only TaibaoZheng images) and the face-anchored trim with its matte.
cv::Mat card_crop(const cv::Mat& image, DocumentClass document_class);
cv::Mat face_anchored_trim(const cv::Mat& image);

}  // namespace qjv
