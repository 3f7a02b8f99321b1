#include "image/warp.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "image/buffer.hpp"

namespace qjv {

cv::Mat warp_affine_bilinear(const cv::Mat& image, const cv::Matx23d& inverse, cv::Size out_size,
                             const cv::Scalar& fill) {
  cv::Mat out = new_image(out_size, image.type());
  if (out.empty() || image.empty()) {
    out.setTo(fill);
    return out;
  }
  // Bands of rows on the pool; each band is warped with the map shifted to its first row.
  cv::parallel_for_(cv::Range(0, out_size.height), [&](const cv::Range& r) {
    cv::Matx23d band = inverse;
    band(0, 2) += inverse(0, 1) * r.start;
    band(1, 2) += inverse(1, 1) * r.start;
    cv::Mat rows = out.rowRange(r.start, r.end);
    cv::warpAffine(image, rows, band, rows.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, fill);
  });
  return out;
}

}  // namespace qjv
