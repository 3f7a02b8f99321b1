// The text models' boxes and lines on images, for looking into one loss of the reading bench:
// every detected box (left, top, right, bottom) with what the recogniser reads in it alone.
//
//   build/bench/bench_read_lines [--models DIR] [--threads N] [--crop X0,Y0,X1,Y1] [--line]
//   [--page JPG] IMAGE...
//
// --crop reads only that part of each image (right and bottom exclusive); --line reads the
// whole (cropped) image as one line, without the detector; --page reads the page outline found in
// the image, cut out, and writes what was cut out to that JPEG file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/flags.hpp"
#include "lib/text_models.hpp"
#include "qjv/engine.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv,
                                "bench_read_lines [--models DIR] [--threads N] "
                                "[--crop X0,Y0,X1,Y1] [--line] [--page JPG] IMAGE...",
                                {"--models", "--threads", "--crop", "--page"}, {"--line"});
  const fs::path models =
      flags.text("--models", (fs::path(QJV_BENCH_RESOURCES) / "ppocr").string());
  const int threads = std::max(1, flags.integer("--threads", 2));
  int crop[4] = {0, 0, 0, 0};
  std::sscanf(flags.text("--crop").c_str(), "%d,%d,%d,%d", &crop[0], &crop[1], &crop[2], &crop[3]);
  const bool one_line = flags.has("--line");
  const std::string page_png = flags.text("--page");
  const std::vector<fs::path> images(flags.arguments().begin(), flags.arguments().end());
  if (images.empty()) flags.fail();
  const auto engine = qjv::bench::load_text_models(models, threads);
  if (!engine) return 1;
  for (const fs::path& path : images) {
    auto rgb = qjv::read_image_file(path);
    if (!rgb) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), rgb.error().c_str());
      return 1;
    }
    if (crop[2] > crop[0] && crop[3] > crop[1]) {
      const cv::Rect want(cv::Point(crop[0], crop[1]), cv::Point(crop[2], crop[3]));
      *rgb = (*rgb)(want & cv::Rect(0, 0, rgb->cols, rgb->rows)).clone();
    }
    if (!page_png.empty()) {
      const auto quad = qjv::find_page_quad(*rgb);
      if (!quad) {
        std::printf("== %s: no page outline\n", path.c_str());
        continue;
      }
      std::printf("== %s page", path.c_str());
      for (const cv::Point2f& p : *quad)
        std::printf(" %.0f,%.0f", p.x, p.y);
      std::printf("\n");
      *rgb = qjv::cut_out_page(*rgb, *quad);
      if (auto written = qjv::write_jpeg(page_png, *rgb, 95); !written)
        std::fprintf(stderr, "%s: %s\n", page_png.c_str(), written.error().c_str());
    }
    std::printf("== %s %dx%d\n", path.c_str(), rgb->cols, rgb->rows);
    auto boxes = one_line ? qjv::Result<std::vector<qjv::TextBox>>(std::vector<qjv::TextBox>{
                                {0, 0, uint32_t(rgb->cols - 1), uint32_t(rgb->rows - 1)}})
                          : qjv::detect_text(*rgb, engine->detection);
    if (!boxes) {
      std::fprintf(stderr, "%s\n", boxes.error().c_str());
      return 1;
    }
    for (const qjv::TextBox& b : *boxes) {
      auto lines = qjv::recognize_boxes(*rgb, {b}, engine->recognition, engine->dictionary);
      const std::string text = lines && !lines->empty() ? lines->front() : "";
      std::printf("%5u %5u %5u %5u  %s\n", b.x0, b.y0, b.x1, b.y1, text.c_str());
    }
  }
  return 0;
}
