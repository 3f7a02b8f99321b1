// The name re-reading's text recogniser (Tesseract, Traditional Chinese + English) on the name
// crops of generated passport pages, against what the text models read on the same pages.
//
//   build/bench/bench_desktop_name_reading [--count 100] [--seed 21] [--samples DIR]
//
// Without --samples, clean 2044-pixel pages (the size of a prepared image) are generated.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/flags.hpp"
#include "lib/load.hpp"
#include "lib/samples.hpp"
#include "lib/text_models.hpp"
#include "qjv/engine.hpp"
#include "qjv/recognition.hpp"
#include "vlm/text_lines.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Cuts the text at each newline, passes every piece through filter_cjk_name and compares the
// result with the whole name, so a name that is only part of a filtered line does not count. For
// "ab\ncd" the pieces start at 0 and 3; the next start, 6, is past the size of 5 and ends the
// loop.
bool some_line_is(const std::string& lines, const std::string& name) {
  size_t start = 0;
  // With <= an empty text or one ending in a newline still gets its last, empty piece tested;
  // substr accepts a start equal to the size but throws beyond it.
  while (start <= lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    if (qjv::filter_cjk_name(lines.substr(start, end - start)) == name) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(
      argc, argv, "bench_desktop_name_reading [--count 100] [--seed 21] [--samples DIR]",
      {"--count", "--seed", "--samples"});
  const int count = flags.integer("--count", 100), seed = flags.integer("--seed", 21);
  std::string samples = flags.text("--samples");
  if (samples.empty()) {
    // Seed and count are part of the folder name, so pages drawn with other settings go elsewhere;
    // the defaults give /tmp/qjv-bench-names-21-100.
    samples = fmt::format("/tmp/qjv-bench-names-{}-{}", seed, count);
    if (!qjv::bench::generate_samples(samples, fmt::format("--count {} --seed {}", count, seed)))
      return 1;
  }
  const auto text_models = qjv::bench::load_text_models(fs::path(QJV_BENCH_RESOURCES) / "ppocr", 0);
  if (!text_models) return 1;

  int pages = 0, by_recogniser = 0, accepted = 0, by_text_models = 0, by_neither = 0;
  double recogniser_ms = 0;
  // One path serves every page's crop, and it is removed after the loop.
  const fs::path crop = fs::path(samples) / "crop.name.jpg";
  for (const auto& s : qjv::bench::read_samples(samples)) {
    const fs::path& page = s.image;
    const auto& truth = s.truth;
    const std::string name = truth.at("fields").at("chinese_name");
    const std::string english = truth.at("fields").at("english_name");
    ++pages;

    bool recogniser_ok = false;
    // A page whose crop or recognition fails stays in the total and counts as a miss for the
    // recogniser.
    if (qjv::crop_name_roi(page, crop)) {
      const auto t = Clock::now();
      auto lines = qjv::tesseract_read_lines(crop);
      // Only the recogniser call is timed, not the cropping.
      recogniser_ms += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
      if (lines) {
        recogniser_ok = some_line_is(*lines, name);
        // The row holds just the English name, so apply_name_ocr has no current Chinese name to
        // weigh against the lines.
        qjv::ResultRow row{{"english_name", english}};
        if (qjv::apply_name_ocr(row, *lines) && row["chinese_name"] == name) ++accepted;
      }
    }
    bool text_ok = false;
    // The text models get the whole page, not the crop, with class and type fixed to passport.
    auto read =
        text_models->recognize(page.string(), page.string(), qjv::DocumentClass::TaiwanPassport,
                               qjv::DocType::Passport, 1.0f);
    if (read) {
      const auto row = qjv::map_result_to_row(read->doc_type, read->fields, read->mrz_lines,
                                              page.filename().string());
      const auto it = row.find("chinese_name");
      text_ok = it != row.end() && it->second == name;
    }
    by_recogniser += recogniser_ok;
    by_text_models += text_ok;
    // Raised only when both readers fail; a name read by just one of them is not counted here.
    by_neither += !recogniser_ok && !text_ok;
  }
  qjv::remove_name_roi_image(crop);
  std::printf("name crops of %d generated passport pages (%s); load average %s\n", pages,
              samples.c_str(), qjv::bench::load_average().c_str());
  std::printf("| reader | names read exactly |\n|---|---|\n");
  std::printf("| recogniser (a line of its output is the name) | %d / %d |\n", by_recogniser,
              pages);
  std::printf("| recogniser, accepted by apply_name_ocr (no current name) | %d / %d |\n", accepted,
              pages);
  std::printf("| text models (the run's chinese_name) | %d / %d |\n", by_text_models, pages);
  std::printf("| missed by both | %d |\n", by_neither);
  // The divisor is at least 1, so a folder without samples prints 0 ms.
  std::printf("recogniser: %.0f ms per crop (one thread, language data loaded once)\n",
              recogniser_ms / std::max(pages, 1));
  return 0;
}
