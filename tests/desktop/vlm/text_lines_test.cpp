// The system text recogniser (Tesseract) on rendered names the text models cannot output.
#include "vlm/text_lines.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "desktop/test_app.hpp"
#include "qjv/recognition.hpp"
#include "qjv/text.hpp"

namespace qjv {
namespace {

using testing::TempDir;

// Name crops of generated passport pages whose names hold characters the text models'
// dictionary lacks.
TEST(TextLines, ReadsNamesOnGeneratedPages) {
  TempDir dir;
  struct Case {
    int index;
    const char* chinese;
  } cases[] = {{0, "蕭淑子"}, {8, "鍾欣瑜"}};
  for (const auto& c : cases) {
    const auto cmd = fmt::format(
        "/usr/bin/python3 {}/tools/samples/generate --out {} --first {} --count 1 --seed 3 "
        "> /dev/null",
        QJV_SOURCE_DIR, dir.path().string(), c.index);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto page = dir.path() / fmt::format("passport_{:04}.png", c.index);
    const auto crop = name_crop_path(page);
    ASSERT_TRUE(crop_name_roi(page, crop).ok());
    auto lines = tesseract_read_lines(crop);
    ASSERT_TRUE(lines.ok()) << lines.error();
    // The text models would have missed the rare character: the name as read without it.
    std::u32string name = unicode::to_u32(c.chinese);
    ResultRow row{{"chinese_name", unicode::to_utf8(name.substr(1))}};
    EXPECT_TRUE(apply_name_ocr(row, *lines)) << *lines;
    EXPECT_EQ(row["chinese_name"], c.chinese) << *lines;
  }
}

TEST(TextLines, Errors) {
  TempDir dir;
  auto missing_data = tesseract_read_lines(dir.path() / "x.png", dir.path());
  ASSERT_FALSE(missing_data.ok());
  EXPECT_NE(missing_data.error().find("chi_tra+eng not found in"), std::string::npos);
  auto missing_image = tesseract_read_lines(dir.path() / "absent.png");
  ASSERT_FALSE(missing_image.ok());
  EXPECT_NE(missing_image.error().find("image load failed"), std::string::npos);
}

}  // namespace
}  // namespace qjv
