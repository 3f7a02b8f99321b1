#pragma once
// Made-up document images drawn with OpenCV for the preprocessing tests.
#include <opencv2/core.hpp>

namespace qjv::test {

// The public-domain astronaut portrait of python3-skimage (8-bit RGB); empty when missing.
cv::Mat astronaut_portrait();
// Its head and shoulders cut out as an identity photo (176 x 226).
cv::Mat astronaut_id_photo();

// A passport data page (8-bit RGB, about 88 x 125 mm at `px_per_mm`): header, fields, a portrait
// box and a two-line MRZ whose rows start `mrz_top_mm` from the top edge (71 puts it at the
// bottom, 40 in the middle). `portrait`: drawn into the photo box when not empty.
cv::Mat render_passport_page(double px_per_mm, double mrz_top_mm = 71.0,
                             const cv::Mat& portrait = cv::Mat());

// A permit card alone (8-bit RGB, 86 x 54 mm): a red title bar of `bar_share` of the height along
// the top, fields, and a portrait box.
cv::Mat render_permit_card(double px_per_mm, double bar_share = 0.08,
                           const cv::Mat& portrait = cv::Mat());

// A plain text page without face, band or red: lines of words on white.
cv::Mat render_text_page(int width, int height);

}  // namespace qjv::test
