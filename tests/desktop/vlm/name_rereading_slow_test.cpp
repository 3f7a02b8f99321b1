// The reading of a run over pages of the realistic set whose Chinese names hold characters the
// text models' dictionary lacks: the system text recogniser (Tesseract) reads the name again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/test_app.hpp"
#include "qjv/engine.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"
#include "qjv/recognition.hpp"
#include "vlm/text_lines.hpp"

namespace qjv {
namespace {

// A failed recognition and a row without the field give different placeholder texts, so a mismatch
// shows at once which of the two happened.
std::string name_of(const RecognitionOutcome& outcome) {
  const auto* row = std::get_if<ResultRow>(&outcome);
  if (!row) return "<no row>";
  const auto it = row->find("chinese_name");
  return it == row->end() ? "<absent>" : it->second;
}

TEST(NameRereadingSlow, NamesTheTextModelsCannotSpellAreReadAgain) {
  testing::TempDir dir;
  auto settings = read_text_model_settings();
  settings.session.intra_op_threads = 2;  // tests run side by side
  // One engine serves all the cases, so the text models are loaded only once.
  auto engine = load_ppocr_engine(std::filesystem::path(QJV_TEST_RESOURCES) / "ppocr", settings);
  ASSERT_TRUE(engine) << engine.error();
  // The index both selects the page in the generator and names its files, padded to four digits:
  // passport_scan with 40 is read from passport_scan_0040.json.
  const struct {
    const char* sample;
    int seed, index;
  } cases[] = {
      {"passport_scan", 2, 40},   // 張傑安 read 張安
      {"passport_scan", 2, 175},  // 羅如秀 read 如秀
      {"small_scan", 1, 44},      // 鍾哲俊 read 鐘哲俊, on a scan 613 pixels wide
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} of seed {}", c.sample, c.index, c.seed));
    // Only the wanted page is made: the index goes in as the first page, with a count of one.
    const auto cmd = fmt::format(
        "/usr/bin/python3 {}/tools/samples/generate --out {} --suite realistic --first {} "
        "--count 1 --seed {} > /dev/null",
        QJV_SOURCE_DIR, dir.path().string(), c.index, c.seed);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto truth = nlohmann::json::parse(
        std::ifstream(dir.path() / fmt::format("{}_{:04}.json", c.sample, c.index)));
    // The truth file names its own image, so the test need not know the image format.
    const auto image = dir.path() / truth.at("image").get<std::string>();
    const auto photo = read_image_file(image);
    ASSERT_TRUE(photo);
    const PreprocessConfig config;
    const PreparedImage prepared = preprocess_document(*photo, config);
    // Each case overwrites the same prepared file, so it must be written before the request below
    // is used.
    const auto prepared_path = dir.path() / "a1b2c3d4.pp.jpg";
    ASSERT_TRUE(write_jpeg(prepared_path, prepared.image, config.jpeg_quality).ok());

    // The last member, the name reader, starts empty, so the first recognition runs without a
    // second reading.
    RecognitionRequest request{*engine,
                               prepared_path.string(),
                               image.string(),
                               prepared.document_class,
                               prepared.class_score,
                               dir.path() / "a1b2c3d4.jpg",
                               {}};
    const std::string want = truth.at("fields").at("chinese_name");
    // The text models must fail on their own first. Otherwise the check at the end would pass
    // without the second reading having done anything.
    EXPECT_NE(name_of(recognize_image(request)), want) << "the text models read it alone";
    // The callback is the only thing that changes between the two recognitions, so a corrected
    // name can be credited to it.
    request.read_name_crop = [](const std::filesystem::path& crop) {
      return tesseract_read_lines(crop);
    };
    EXPECT_EQ(name_of(recognize_image(request)), want);
  }
}

}  // namespace
}  // namespace qjv
