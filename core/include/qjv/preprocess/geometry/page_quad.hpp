#pragma once
// The page of a photograph whose document lies small in the frame (an open booklet on a desk):
// the largest four-sided outline of page-like shape, found on a small copy of the image, and the
// page cut out along it at full size.
#include <array>
#include <opencv2/core.hpp>
#include <optional>

namespace qjv {

// Corners in the image's pixels: top left, top right, bottom right, bottom left as they lie.
using PageQuad = std::array<cv::Point2f, 4>;

std::optional<PageQuad> find_page_quad(const cv::Mat& rgb);

// The quad's content warped to an upright rectangle with a margin of the image around it, at the
// image's own resolution; 8-bit RGB.
cv::Mat cut_out_page(const cv::Mat& rgb, const PageQuad& quad);

}  // namespace qjv
