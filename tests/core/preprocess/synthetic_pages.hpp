#pragma once
// Drawn test pages: white paper with lines of dark text in a given region.
#include <opencv2/core.hpp>

namespace qjv::test {

// Lines of random capitals and digits filling `region` of `page` (8-bit RGB), `line_gap` pixels
// between baselines.
void draw_text_lines(cv::Mat& page, const cv::Rect& region, int line_gap, double font_scale,
                     unsigned seed);

// A W x H white page with text over the whole page inside a 5% margin.
cv::Mat text_page(int width, int height, unsigned seed);

}  // namespace qjv::test
