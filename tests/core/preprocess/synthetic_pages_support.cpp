/*
 * Draws rows of random characters into part of a test page and builds a whole page from that. The
 * seed fixes the random sequence, so a test that repeats a seed with the same arguments gets the
 * same text again.
 */
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "core/preprocess/synthetic_pages.hpp"

namespace qjv::test {

void draw_text_lines(cv::Mat& page, const cv::Rect& region, int line_gap, double font_scale,
                     unsigned seed) {
  std::mt19937 rng(seed);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  const int thickness = std::max(1, static_cast<int>(font_scale * 2));
  // y is a baseline, so the first row sits one gap below the region's top. line_gap must be
  // positive or the loop never ends.
  for (int y = region.y + line_gap; y < region.y + region.height; y += line_gap) {
    std::string line;
    int baseline = 0;
    while (true) {
      const std::string next = line + alphabet[pick(rng)];
      const cv::Size size =
          cv::getTextSize(next, cv::FONT_HERSHEY_SIMPLEX, font_scale, thickness, &baseline);
      // The character that no longer fits is dropped, though it has used up a random draw.
      if (size.width > region.width) break;
      line = next;
    }
    cv::putText(page, line, {region.x, y}, cv::FONT_HERSHEY_SIMPLEX, font_scale,
                cv::Scalar(30, 30, 30), thickness, cv::LINE_AA);
  }
}

cv::Mat text_page(int width, int height, unsigned seed) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar(245, 245, 245));
  const int mx = width / 20;
  const int my = height / 20;
  // The floor of 12 takes effect below 216 rows and keeps the gap positive.
  draw_text_lines(page, {mx, my, width - 2 * mx, height - 2 * my}, std::max(height / 18, 12),
                  height / 700.0, seed);
  return page;
}

}  // namespace qjv::test
