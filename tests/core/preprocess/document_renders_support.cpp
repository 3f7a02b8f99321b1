/*
 * Draws synthetic passport, permit and text pages so that tests get known layouts without shipping
 * scans. The page renderers take positions in millimetres and multiply them by a
 * pixels-per-millimetre factor, so one layout serves each resolution. Photo boxes go through a
 * shared helper that draws either a flat patch or a supplied portrait. The portrait comes from an
 * installed system package, and its absence travels on as an empty image instead of an error.
 */
#include <filesystem>
#include <string>

#include <opencv2/imgproc.hpp>

#include "core/preprocess/document_renders.hpp"
#include "image/image.hpp"

namespace qjv::test {

namespace {

const cv::Scalar kInk(25, 25, 30);

// The y coordinate is the text baseline, as putText expects, so letters rise above the given
// point.
void text(cv::Mat& m, const std::string& s, double x_mm, double y_mm, double height_mm,
          double px_per_mm, int thickness = 2) {
  // For example, 2.4 mm at 12 px/mm is 28.8 pixels, which gives a scale of about 1.31.
  const double scale = height_mm * px_per_mm / 22.0;  // Hershey simplex capitals are ~22 units
  cv::putText(m, s,
              cv::Point(static_cast<int>(x_mm * px_per_mm), static_cast<int>(y_mm * px_per_mm)),
              cv::FONT_HERSHEY_SIMPLEX, scale, kInk, thickness, cv::LINE_AA);
}

// Monospaced: one character per pitch, as the MRZ is printed.
void mono(cv::Mat& m, const std::string& s, double x_mm, double baseline_mm, double height_mm,
          double pitch_mm, double px_per_mm) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Each character is drawn by its own call because Hershey glyphs vary in width and would drift
    // off the pitch. Strokes thin to one pixel below 8 px/mm so that small characters stay open.
    text(m, std::string(1, s[i]), x_mm + static_cast<double>(i) * pitch_mm, baseline_mm, height_mm,
         px_per_mm, std::max(1, static_cast<int>(px_per_mm / 4)));
  }
}

void portrait_box(cv::Mat& page, const cv::Rect& box, const cv::Mat& portrait) {
  if (portrait.empty()) {
    cv::rectangle(page, box, cv::Scalar(170, 160, 150), cv::FILLED);
    return;
  }
  // Fill the box with the centre of the portrait, keeping its aspect ratio.
  const double s = std::max(static_cast<double>(box.width) / portrait.cols,
                            static_cast<double>(box.height) / portrait.rows);
  const cv::Mat scaled = resize_triangle(portrait, std::max(1, static_cast<int>(portrait.cols * s)),
                                         std::max(1, static_cast<int>(portrait.rows * s)));
  // Centred across but anchored at row 0, so any excess height is cut from the bottom and the head
  // stays in view.
  const cv::Rect src((scaled.cols - box.width) / 2, 0, box.width, box.height);
  scaled(src).copyTo(page(box));
}

}  // namespace

cv::Mat astronaut_portrait() {
  const std::filesystem::path p = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  auto img = read_image_file(p);
  return img ? *img : cv::Mat();
}

cv::Mat astronaut_id_photo() {
  const cv::Mat a = astronaut_portrait();
  // Taking the cut-out below from an empty image would throw; returning it empty lets tests skip.
  if (a.empty()) return a;
  // Head and shoulders as on an identity photo: the face spans about half the width.
  return a(cv::Rect(136, 16, 176, 226)).clone();
}

cv::Mat render_passport_page(double px_per_mm, double mrz_top_mm, const cv::Mat& portrait) {
  const double k = px_per_mm;
  // Rows come first in this constructor: 88 mm is the height and 125 mm the width.
  cv::Mat page(static_cast<int>(88 * k), static_cast<int>(125 * k), CV_8UC3,
               cv::Scalar(246, 244, 238));
  text(page, "REPUBLIC OF CHINA", 30, 9, 3.0, k);
  text(page, "PASSPORT", 92, 9, 3.0, k);
  portrait_box(page,
               cv::Rect(static_cast<int>(5 * k), static_cast<int>(14 * k), static_cast<int>(30 * k),
                        static_cast<int>(38 * k)),
               portrait);
  const char* labels[] = {"Type",        "Surname",       "Given names",
                          "Nationality", "Date of birth", "Date of expiry"};
  const char* values[] = {"P", "LIN", "MEI HUA", "REPUBLIC OF CHINA", "01 JAN 1990", "01 JAN 2030"};
  for (int i = 0; i < 6; ++i) {
    text(page, labels[i], 42, 18 + i * 8.0, 1.6, k, 1);
    text(page, values[i], 42, 22 + i * 8.0, 2.4, k);
  }
  const std::string l1 = "P<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string l2 = "3012345674TWN9001014F3001015A123456789<<<<58";
  // OCR-B capitals are about 2.4 mm high on a 2.54 mm pitch, the rows about 4.3 mm apart.
  mono(page, l1, 6.5, mrz_top_mm + 2.4, 2.4, 2.54, k);
  // With 44 characters, the last one starts at 6.5 + 43 x 2.54 = 115.7 mm, inside the 125 mm page.
  mono(page, l2, 6.5, mrz_top_mm + 2.4 + 4.3, 2.4, 2.54, k);
  return page;
}

cv::Mat render_permit_card(double px_per_mm, double bar_share, const cv::Mat& portrait) {
  const double k = px_per_mm;
  cv::Mat card(static_cast<int>(54 * k), static_cast<int>(86 * k), CV_8UC3,
               cv::Scalar(240, 236, 228));
  // Colours are in RGB order, which makes this bar red; read as BGR it would be blue.
  cv::rectangle(card, cv::Rect(0, 0, card.cols, static_cast<int>(card.rows * bar_share)),
                cv::Scalar(200, 28, 36), cv::FILLED);
  text(card, "NAME", 4, 12, 1.4, k, 1);
  text(card, "TSAI YU HSIANG", 4, 17, 2.6, k);
  text(card, "1950.01.03", 4, 25, 2.6, k);
  text(card, "2023.10.04-2033.10.04", 4, 33, 2.6, k);
  text(card, "07340511", 4, 48, 3.0, k);
  portrait_box(card,
               cv::Rect(static_cast<int>(57 * k), static_cast<int>(12 * k),
                        static_cast<int>(25 * k), static_cast<int>(32 * k)),
               portrait);
  return card;
}

cv::Mat render_text_page(int width, int height) {
  cv::Mat page(height, width, CV_8UC3, cv::Scalar(250, 250, 250));
  // Treats the width as 210 mm, so 1240 pixels give about 5.9 px/mm and the text grows with the
  // page.
  const double k = width / 210.0;
  for (int line = 0; line < 20; ++line) {
    const double y = 20 + line * 12.0;
    // Stops before a baseline comes within 10 pixels of the bottom edge, so short pages get fewer
    // lines.
    if (y * k > height - 10) break;
    text(page, "the quick brown fox jumps over the lazy dog", 15, y, 3.0, k);
  }
  return page;
}

}  // namespace qjv::test
