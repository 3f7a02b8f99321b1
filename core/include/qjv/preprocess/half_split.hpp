#pragma once
// Cutting a passport scan down to its data page: the busier half when one half clearly holds the
// page (tier 1), else a band around the holder's face (tier 2), else the margin below the MRZ.
#include <cstdint>
#include <optional>
#include <string_view>

#include <opencv2/core.hpp>

namespace qjv {

// `mrz_bottom`: the first row below the MRZ band in `image`, when known.
cv::Mat half_page_split(const cv::Mat& image, std::optional<uint32_t> mrz_bottom);

// The band of rows around the face; label "tier1+2" (after a tier-1 cut, a taller band) or
// "tier2". None without a face, or when the face hugs the top or bottom edge.
std::optional<cv::Mat> half_band_crop(const cv::Mat& image, std::string_view label);

// Cuts what lies more than a small margin below row `mrz_bottom`.
cv::Mat half_mrz_trim(const cv::Mat& image, uint32_t mrz_bottom);

}  // namespace qjv
