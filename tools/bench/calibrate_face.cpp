// Figures behind the face score scale (see cascade_detector.cpp): the embedded cascade's scores on
// real faces, upright and turned, and on images without faces. Faces: python3-skimage's
// public-domain astronaut portrait at several sizes, and the 100 faces of its LFW subset placed on
// a light page at 60 and 100 pixels. Face-free: the subset's 100 non-face patches, skimage's
// photographs without people, and made-up text pages.
//
//   build/bench/calibrate_face [skimage data folder] [folder of sample documents]
//
// Sample documents (tools/samples/generate) show the per-turn scores of their portraits.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "lib/flags.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"

namespace fs = std::filesystem;
using namespace qjv;

namespace {

// Best score of each turn: Top, Left (quarter clockwise), Bottom, Right, as the orientation tries
// them.
std::array<double, 4> turn_scores(const cv::Mat& image) {
  // The image is reduced once and the four turns are made from that one grey copy, so all of them
  // are scored at the same scale.
  const cv::Mat g = reduced_face_grey(image);
  const cv::Mat turned[4] = {g, turn_quarter_cw(g), turn_half(g), turn_quarter_ccw(g)};
  // Starts at zero, so a turn in which nothing is detected scores 0; otherwise the strongest
  // detection counts.
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i) {
    for (const DetectedFace& f : load_face_model().detect(turned[i])) {
      out[i] = std::max(out[i], f.score);
    }
  }
  return out;
}

// The LFW subset: 200 grey 25 x 25 images as 64-bit floats in 0..1, faces first.
std::vector<cv::Mat> read_lfw(const fs::path& npy) {
  std::ifstream in(npy, std::ios::binary);
  std::vector<cv::Mat> out;
  char magic[8];
  // The eight bytes are the six of the NumPy magic and two of the format version, which leaves the
  // stream at the header length.
  if (!in.read(magic, 8) || std::memcmp(magic, "\x93NUMPY", 6) != 0) return out;
  uint16_t header_len = 0;
  in.read(reinterpret_cast<char*>(&header_len), 2);
  std::string header(header_len, '\0');
  in.read(header.data(), header_len);
  // The fixed sizes below hold only for this element type and shape; with another the list stays
  // empty and the LFW summaries show n=0.
  if (header.find("'<f8'") == std::string::npos ||
      header.find("(200, 25, 25)") == std::string::npos) {
    return out;
  }
  std::vector<double> data(200 * 25 * 25);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * 8));
  // A short file fails the read, so the caller gets all 200 images or none.
  if (!in) return out;
  for (int i = 0; i < 200; ++i) {
    // Made anew for each image, because copies of a cv::Mat share their pixels and a reused one
    // would leave 200 views of the last image.
    cv::Mat m(25, 25, CV_8UC1);
    for (int p = 0; p < 625; ++p) {
      // Image i starts at value i * 625, stored row by row; the cast cuts the fraction, so 0.5
      // becomes 127.5 and then 127.
      m.data[p] = static_cast<uint8_t>(std::clamp(data[i * 625 + p] * 255.0, 0.0, 255.0));
    }
    out.push_back(m);
  }
  return out;
}

// Sets the patch, enlarged to size x size, on a light page with margins around it. Size 60 gives a
// page 132 wide and 156 high with the patch at (36, 36), leaving 36 pixels on the right and 60
// below.
cv::Mat on_page(const cv::Mat& patch, int size) {
  cv::Mat big;
  cv::resize(patch, big, cv::Size(size, size), 0, 0, cv::INTER_CUBIC);
  cv::Mat page(static_cast<int>(size * 2.6), static_cast<int>(size * 2.2), CV_8UC1,
               cv::Scalar(235));
  // The rectangle is a view into the page with the patch's size and type, so the copy lands in the
  // page's own pixels.
  big.copyTo(
      page(cv::Rect(static_cast<int>(size * 0.6), static_cast<int>(size * 0.6), size, size)));
  return to_rgb(page);
}

cv::Mat text_page(int w, int h, double scale) {
  cv::Mat page(h, w, CV_8UC3, cv::Scalar(250, 250, 250));
  for (int y = 60; y < h - 20; y += static_cast<int>(40 * scale)) {
    cv::putText(page, "The quick brown fox 0123456789 jumps over", cv::Point(30, y),
                cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(20, 20, 20), 2, cv::LINE_AA);
  }
  return page;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void summary(const char* label, const std::vector<double>& v) {
  std::printf(
      "  %-44s n=%3zu  min %5.2f  p5 %5.2f  p25 %5.2f  median %5.2f  p75 %5.2f  max %5.2f\n", label,
      v.size(), quantile(v, 0), quantile(v, 0.05), quantile(v, 0.25), quantile(v, 0.5),
      quantile(v, 0.75), quantile(v, 1));
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv,
                                "calibrate_face [SKIMAGE_DATA_DIR [SAMPLE_DOCUMENTS_DIR]]", {});
  const auto& arguments = flags.arguments();
  const fs::path data = arguments.size() > 0
                            ? fs::path(arguments[0])
                            : fs::path("/usr/lib/python3/dist-packages/skimage/data");
  // The portrait is the one required input; the LFW file and the photographs may be absent.
  auto astronaut = read_image_file(data / "astronaut.png");
  if (!astronaut) {
    std::fprintf(stderr, "astronaut.png not found in %s\n", data.c_str());
    return 1;
  }

  std::printf("Astronaut portrait, best score per turn (T L B R) and the orientation found\n");
  for (int width : {512, 400, 300, 200}) {
    const cv::Mat p = resize_triangle(*astronaut, width, width);
    // The highest score should move with the turn that undoes the input's: a portrait turned
    // clockwise stands upright again in the counter-clockwise turn, the R column.
    const cv::Mat inputs[4] = {p, turn_quarter_cw(p), turn_half(p), turn_quarter_ccw(p)};
    const char* names[4] = {"upright", "turned cw", "half turn", "turned ccw"};
    for (int k = 0; k < 4; ++k) {
      const auto s = turn_scores(inputs[k]);
      const FaceOrientation o = estimate_face_orientation(inputs[k]);
      std::printf("  %3d px %-10s  %5.2f %5.2f %5.2f %5.2f  -> %s%s\n", width, names[k], s[0], s[1],
                  s[2], s[3], o.side ? std::string(side_name(*o.side)).c_str() : "none",
                  o.weak ? " (weak)" : "");
    }
  }

  const std::vector<cv::Mat> lfw = read_lfw(data / "lfw_subset.npy");
  std::vector<double> upright, turned, quarter, half, nonface;
  for (size_t i = 0; i < lfw.size(); ++i) {
    // Each patch is scored at both sizes, so 100 faces give 200 values in each of the face lists.
    for (int size : {60, 100}) {
      const auto s = turn_scores(on_page(lfw[i], size));
      if (i < 100) {
        upright.push_back(s[0]);
        // Pushed together with the upright score, so the same index in both lists means the same
        // face at the same size.
        turned.push_back(std::max({s[1], s[2], s[3]}));
        quarter.push_back(std::max(s[1], s[3]));
        half.push_back(s[2]);
      } else {
        // Without a face no turn is the right one, so the highest of the four is the false score
        // to stay above.
        nonface.push_back(*std::max_element(s.begin(), s.end()));
      }
    }
  }
  std::printf("\nLFW subset faces on a page (60 and 100 px)\n");
  summary("upright", upright);
  summary("best of the three turns", turned);
  summary("quarter turns", quarter);
  summary("half turn", half);
  int clear = 0;
  // An upright score of 9 counts against a best turn of 5 (9 >= 7.5) but not against 7 (9 < 10.5);
  // when the turns score 0, the floor of 6 decides alone.
  for (size_t i = 0; i < upright.size(); ++i)
    clear += upright[i] >= 6 && upright[i] >= 1.5 * turned[i];
  std::printf("  upright side decided (>= 6 and 1.5 x the best turn): %d of %zu\n", clear,
              upright.size());

  std::printf("\nImages without faces, best score over the four turns\n");
  summary("LFW non-face patches on a page", nonface);
  std::vector<double> photos;
  for (const char* name : {"coffee.png", "chelsea.png", "rocket.jpg", "page.png", "text.png",
                           "coins.png", "brick.png", "grass.png", "gravel.png", "horse.png",
                           "moon.png", "hubble_deep_field.jpg", "motorcycle_left.png", "logo.png",
                           "color.png", "ihc.png", "cell.png", "microaneurysms.png"}) {
    auto img = read_image_file(data / name);
    // An unreadable or absent photograph is left out, so the last summary's n can be below 21 (18
    // photographs and 3 text pages).
    if (!img) continue;
    const auto s = turn_scores(*img);
    const double best = *std::max_element(s.begin(), s.end());
    photos.push_back(best);
    std::printf("  %-24s %5.2f\n", name, best);
  }
  for (double scale : {0.6, 1.0, 1.6}) {
    const auto s = turn_scores(text_page(1240, 1754, scale));
    photos.push_back(*std::max_element(s.begin(), s.end()));
    std::printf("  text page, font %.1f       %5.2f\n", scale, photos.back());
  }
  summary("photographs and text pages", photos);

  if (arguments.size() > 1) {
    const fs::path documents = arguments[1];
    std::printf("\nSample documents in %s, best score per turn (T L B R)\n", documents.c_str());
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(documents)) {
      // The comparison is exact, so files ending in .JPG or .jpeg are not taken.
      const auto ext = e.path().extension();
      if (ext == ".png" || ext == ".jpg") files.push_back(e.path());
    }
    // A directory is listed in no fixed order; sorting keeps the rows comparable between runs.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      auto img = read_image_file(f);
      if (!img) continue;
      const auto s = turn_scores(*img);
      const FaceOrientation o = estimate_face_orientation(*img);
      std::printf("  %-28s %5.2f %5.2f %5.2f %5.2f  -> %s%s\n", f.filename().c_str(), s[0], s[1],
                  s[2], s[3], o.side ? std::string(side_name(*o.side)).c_str() : "none",
                  o.weak ? " (weak)" : "");
    }
  }
  return 0;
}
