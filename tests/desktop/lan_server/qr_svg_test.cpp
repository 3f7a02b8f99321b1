/*
 * Checks the QR code by reading it back: the SVG text is parsed into module positions, drawn as a
 * bitmap, saved as PNG and decoded by the zbarimg program, which must be installed. The positions
 * are also tested against the rules for symbol size and margin.
 */
#include <regex>

#include <cstdio>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop/test_app.hpp"

#include "lan_server/qr_svg.hpp"

namespace qjv {
namespace {

// n is the side of the whole drawing in modules, margin included; it stays 0 when the SVG head was
// not recognized.
struct Drawn {
  int n = 0;
  std::vector<std::pair<int, int>> modules;
};

Drawn parse_svg(const std::string& svg) {
  Drawn d;
  std::smatch m;
  const std::regex head(
      R"re(^<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 (\d+) (\d+)" shape-rendering="crispEdges"><rect width="(\d+)" height="(\d+)" fill="#fff"/><g fill="#0f172a">)re");
  EXPECT_TRUE(std::regex_search(svg, m, head)) << svg.substr(0, 200);
  if (m.empty()) return d;
  d.n = std::stoi(m[1]);
  EXPECT_EQ(std::stoi(m[2]), d.n);
  EXPECT_EQ(std::stoi(m[3]), d.n);
  const std::regex cell(R"re(<rect x="(\d+)" y="(\d+)" width="1" height="1"/>)re");
  // A named copy, because the regex iterator points into the string and needs it to stay alive.
  std::string rest = m.suffix();
  for (std::sregex_iterator it(rest.begin(), rest.end(), cell), end; it != end; ++it) {
    d.modules.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  }
  EXPECT_TRUE(rest.ends_with("</g></svg>"));
  return d;
}

std::string decode(const Drawn& d) {
  constexpr int kScale = 8;
  cv::Mat img(d.n * kScale, d.n * kScale, CV_8UC1, cv::Scalar(255));
  for (auto [x, y] : d.modules) {
    cv::rectangle(img, cv::Rect(x * kScale, y * kScale, kScale, kScale), cv::Scalar(0), cv::FILLED);
  }
  // Read back by an independent decoder (Debian's OpenCV is built without one).
  testing::TempDir dir;
  const auto png = dir.path() / "qr.png";
  cv::imwrite(png.string(), img);
  FILE* p = ::popen(("zbarimg --raw -q " + png.string()).c_str(), "r");
  // This covers only a pipe or process that could not be made; if zbarimg is missing, the output
  // is empty and the comparison in the test fails.
  if (!p) return "";
  std::string out;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  ::pclose(p);
  // zbarimg ends its result with a line feed that is not part of the coded text.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(LanQrSvg, DecodesBackToTheUrlWithAQuietZone) {
  const std::string token(64, 'a');
  for (const std::string& url : {"http://192.168.1.20:9898/?t=" + token,
                                 std::string("http://10.0.0.2:9898/?t=0123456789abcdef"),
                                 std::string("HTTP://EXAMPLE:1/")}) {
    const Drawn d = parse_svg(lan_qr_svg(url));
    ASSERT_GT(d.n, 0);
    // Sides run 21, 25, 29 and so on, plus 4 margin modules on both sides: n = 33 gives 33 - 8 -
    // 21 = 4, a multiple of 4.
    EXPECT_EQ((d.n - 8 - 21) % 4, 0) << "a version's size plus the quiet zone";
    for (auto [x, y] : d.modules) {
      ASSERT_GE(x, 4);
      ASSERT_GE(y, 4);
      // With n = 29 the allowed positions are 4 to 24, exactly 21 modules.
      ASSERT_LE(x, d.n - 5);
      ASSERT_LE(y, d.n - 5);
    }
    EXPECT_EQ(decode(d), url);
  }
}

TEST(LanQrSvg, ShortDigitsGetVersionOneAndTooLongTextGetsNothing) {
  EXPECT_EQ(parse_svg(lan_qr_svg("01234567890123456789")).n, 21 + 8);
  // The largest QR version holds 2953 bytes at most, so 3000 cannot fit.
  EXPECT_EQ(lan_qr_svg(std::string(3000, 'x')), "");
}

}  // namespace
}  // namespace qjv
