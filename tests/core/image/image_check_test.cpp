/*
 * Pins down how check_image_bytes and check_image_file judge an image: the format and size they
 * report for a good one, and the kind and wording of the refusal for a bad one. The inputs are
 * mostly real images made in memory by encoded, then damaged by overwriting header fields at fixed
 * offsets, cutting the bytes short or inserting segments. The byte tests pass the string straight
 * in, while the ImageCheckFile tests first write it into a scratch directory that lives for one
 * test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "image/image_check.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void; a failed encoding is
// reported and the test goes on with whatever buf holds.
std::string encoded(const std::string& ext, int w, int h, std::vector<int> params = {}) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(30, 120, 210));
  std::vector<uint8_t> buf;
  EXPECT_TRUE(cv::imencode(ext, img, buf, params)) << ext;
  return std::string(buf.begin(), buf.end());
}

// Stores v with its high byte first, as PNG does: 30000 is 0x7530 and becomes 00 00 75 30. It
// overwrites in place without a bounds check, so s must already reach at + 4.
void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Every format the decoder reads: the size read from the header is the size it decodes to.
TEST(ImageCheck, ReadsTheSizeOfEveryDecodableFormatFromItsHeader) {
  struct Case {
    std::string ext;
    ImageFormat format;
    std::vector<int> params;
  };
  const std::vector<Case> cases = {
      {".jpg", ImageFormat::Jpeg, {}},
      {".jpg", ImageFormat::Jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
      {".png", ImageFormat::Png, {}},
      {".webp", ImageFormat::Webp, {cv::IMWRITE_WEBP_QUALITY, 80}},
      {".webp", ImageFormat::Webp, {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless
      {".tiff", ImageFormat::Tiff, {}},
      {".bmp", ImageFormat::Bmp, {}},
  };
  for (const auto& c : cases) {
    const std::string bytes = encoded(c.ext, 37, 23, c.params);
    auto info = check_image_bytes(bytes);
    ASSERT_TRUE(info) << c.ext << ": " << info.error().reason;
    EXPECT_EQ(info->format, c.format) << c.ext;
    EXPECT_EQ(info->width, 37u) << c.ext;
    EXPECT_EQ(info->height, 23u) << c.ext;
    // The Mat header borrows the string's memory without copying, and its constructor takes a
    // non-const pointer, hence the cast; bytes has to outlive the call.
    const cv::Mat decoded = cv::imdecode(
        cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
        cv::IMREAD_COLOR);
    EXPECT_EQ(decoded.size(), cv::Size(37, 23)) << c.ext;
  }
}

// What an operator may pick by mistake, and what a damaged or hostile file claims.
TEST(ImageCheck, RefusesWhatTheDecoderCannotTakeWithItsReason) {
  std::string bomb = encoded(".png", 8, 8);  // a real PNG whose header claims 30000 x 30000
  // A PNG has an 8-byte signature, then the 4-byte length and 4-byte type of its first chunk, so
  // the width stands at offset 16 and the height at 20.
  put_be32(bomb, 16, 30000);
  put_be32(bomb, 20, 30000);
  std::string sof3 = encoded(".jpg", 8, 8);
  // Turns the baseline frame marker FF C0 into FF C3, the marker of a lossless JPEG frame, and
  // leaves the rest of the file as it was.
  sof3[sof3.find("\xFF\xC0") + 1] = '\xC3';
  std::string zero_width = encoded(".png", 8, 8);
  put_be32(zero_width, 16, 0);
  std::string bmp_top_down = encoded(".bmp", 5, 4);
  const int32_t minus_four = -4;
  // The BMP height follows the 14-byte file header, a 4-byte header size and a 4-byte width, so it
  // is at offset 22. A negative height marks rows stored top-down, and the size reported must be
  // its absolute value, 4.
  std::memcpy(bmp_top_down.data() + 22, &minus_four, 4);

  struct Case {
    std::string name;
    std::string bytes;
    ImageRefusal kind;
    std::string reason_part;
  };
  // The HEIC bytes contain NULs, so their length is given: 4 + 8 + 4 + 8 = 24. Their literal is
  // split after \x18 because the f of ftyp is a hex digit and would join the escape. The PNG cut
  // to 20 bytes still has its width but has lost its height.
  const std::vector<Case> cases = {
      {"empty", "", ImageRefusal::Empty, "空的"},
      {"text named .png", "name,number\nCHEN,123\n", ImageRefusal::NotAnImage,
       "（可用 JPG、JPEG、PNG）"},
      {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", ImageRefusal::NotAnImage, "不是可辨識"},
      {"heic",
       std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0mif1heic",
                   24),
       ImageRefusal::NotAnImage, "不是可辨識"},
      {"png cut inside its header", encoded(".png", 8, 8).substr(0, 20), ImageRefusal::Damaged,
       "不完整"},
      {"jpeg cut before its frame header", encoded(".jpg", 8, 8).substr(0, 30),
       ImageRefusal::Damaged, "不完整"},
      {"png of 30000 x 30000", bomb, ImageRefusal::TooLarge, "30000 × 30000"},
      {"png of width 0", zero_width, ImageRefusal::Damaged, "尺寸"},
      {"lossless jpeg", sof3, ImageRefusal::Unsupported, "JPEG"},
  };
  for (const auto& c : cases) {
    auto info = check_image_bytes(c.bytes);
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().kind, c.kind) << c.name << ": " << info.error().reason;
    EXPECT_NE(info.error().reason.find(c.reason_part), std::string::npos)
        << c.name << ": " << info.error().reason;
  }
  auto top_down = check_image_bytes(bmp_top_down);
  ASSERT_TRUE(top_down);
  EXPECT_EQ(top_down->height, 4u);
}

TEST(ImageCheck, TheLimitAdmitsTwoHundredMegapixelsAndNoMore) {
  std::string png = encoded(".png", 8, 8);
  // 16320 x 12240 is 199,756,800 pixels, just under the limit, while 20000 x 10001 below is
  // 200,020,000, just over it.
  put_be32(png, 16, 16320);  // 16320 x 12240 is the largest phone sensor's full size
  put_be32(png, 20, 12240);
  EXPECT_TRUE(check_image_bytes(png));
  put_be32(png, 16, 20000);
  put_be32(png, 20, 10001);
  auto over = check_image_bytes(png);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ImageRefusal::TooLarge);
  EXPECT_NE(over.error().reason.find("上限為 200 百萬像素"), std::string::npos);
  // The second argument replaces the default pixel limit, so the size refused above passes under
  // 300 million.
  EXPECT_TRUE(check_image_bytes(png, 300'000'000));
}

class ImageCheckFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's directory.
    dir_ = fs::temp_directory_path() /
           ("qjv-image-check-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

// A camera's metadata can push a JPEG's frame header past the head that is read first.
TEST_F(ImageCheckFile, FindsAFrameHeaderBehindLargeMetadata) {
  const std::string jpeg = encoded(".jpg", 41, 17);
  // Keeps the two-byte start marker in front; the metadata segments go between it and the rest of
  // the JPEG.
  std::string padded = jpeg.substr(0, 2);
  for (int i = 0; i < 8; ++i) {
    padded += "\xFF\xE1";
    const std::string payload(60000, static_cast<char>('a' + i));
    // A segment's length field counts its own two bytes: 60000 + 2 = 60002 is 0xEA62, written as
    // EA 62. Eight such segments push the rest of the JPEG back by 8 x 60004 = 480,032 bytes.
    padded += static_cast<char>((payload.size() + 2) >> 8);
    padded += static_cast<char>((payload.size() + 2) & 0xFF);
    padded += payload;
  }
  padded += jpeg.substr(2);
  auto info = check_image_file(write("meta.jpg", padded));
  ASSERT_TRUE(info) << info.error().reason;
  EXPECT_EQ(info->width, 41u);
  EXPECT_EQ(info->height, 17u);

  // The fifth segment ends at 2 + 5 x 60004 = 300,022, so this cut falls inside it and the frame
  // header is missing from the file.
  auto cut = check_image_file(write("cut.jpg", padded.substr(0, 300000)));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ImageRefusal::Damaged);
}

TEST_F(ImageCheckFile, ReportsFilesThatCannotBeRead) {
  auto missing = check_image_file(dir_ / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ImageRefusal::Unreadable);
  auto folder = check_image_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ImageRefusal::Unreadable);
  auto empty = check_image_file(write("empty.jpg", ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, ImageRefusal::Empty);
  EXPECT_TRUE(check_image_file(write("ok.png", encoded(".png", 3, 2))));
}

}  // namespace
}  // namespace qjv
