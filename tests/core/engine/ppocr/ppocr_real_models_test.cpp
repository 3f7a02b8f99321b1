// The real text models on rendered sample documents (tools/samples) with known ground truth.
// Prints the rates and character accuracies it measures; asserts floors well inside them.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/engine/ppocr/ppocr_test_support.hpp"
#include "engine/ppocr/model_loading.hpp"
#include "engine/ppocr/text_recognizer.hpp"
#include "image/codec.hpp"
#include "mrz/mrz_repair.hpp"
#include "preprocess/pipeline.hpp"
#include "text/edit_distance.hpp"
#include "text/unicode.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Renders `count` documents with the sample generator, several processes at once.
void generate(const fs::path& out, const std::string& kind, int start, int count, int seed,
              const std::string& degrade) {
  std::string cmd = "set -e; ";
  const int per = (count + 4) / 5;
  for (int first = start; first < start + count; first += per) {
    cmd += fmt::format(
        "/usr/bin/python3 '{}/tools/samples/generate' --out '{}' --kind {} --first {} "
        "--count {} --seed {} --degrade {} & ",
        QJV_SOURCE_DIR, out.string(), kind, first, std::min(per, start + count - first), seed,
        degrade);
  }
  cmd += "wait";
  ASSERT_EQ(std::system(("sh -c \"" + cmd + "\"").c_str()), 0) << cmd;
}

std::vector<nlohmann::json> truths(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".json" && e.path().filename() != "manifest.json")
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> out;
  for (const auto& f : files)
    out.push_back(nlohmann::json::parse(std::ifstream(f)));
  return out;
}

// Character accuracy over a corpus: 1 - edits / truth length, summed over all pairs.
struct CharAccuracy {
  size_t edits = 0, length = 0;
  void add(const std::string& read, const std::string& truth) {
    const auto t = unicode::to_u32(truth);
    edits += edit_distance(unicode::to_u32(read), t);
    length += t.size();
  }
  double value() const { return length ? 1.0 - double(edits) / double(length) : 0.0; }
};

// The MRZ line 1 as the result mapping keeps it: trimmed, spaces removed, 44 characters padded
// with fillers; line 2 trimmed, spaces removed, at most 44 characters.
std::string mapped_line(std::string s, bool first) {
  s = unicode::trim(s);
  std::erase(s, ' ');
  if (s.size() > 44) s.resize(44);
  if (first) s.resize(44, '<');
  return s;
}

std::vector<std::string> split_candidates(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    const size_t cut = s.find('\x1f', pos);
    out.push_back(s.substr(pos, cut - pos));
    if (cut == std::string::npos) break;
    pos = cut + 1;
  }
  return out;
}

std::shared_ptr<PpOcrEngine> real_engine() {
  TextModelSettings settings = read_text_model_settings();
  settings.ort_dylib_path = testing::ort_library().string();
  // Tests run side by side: two threads per session keep the cores from being oversubscribed.
  settings.session.intra_op_threads = 2;
  // QJV_PPOCR_DIR points the measurement at another model folder.
  const fs::path folder =
      settings.ppocr_dir ? fs::path(*settings.ppocr_dir) : testing::real_models_dir();
  auto engine = load_ppocr_engine(folder, settings);
  EXPECT_TRUE(engine) << (engine ? "" : engine.error());
  return engine ? *engine : nullptr;
}

struct PassportScores {
  int documents = 0, passports = 0, mrz_raw_exact = 0, mrz_exact = 0, name_found = 0, both = 0;
  // Names whose every character is in the recogniser's dictionary, and of those the ones found.
  int spellable = 0, spellable_found = 0;
  CharAccuracy mrz, chinese, latin;

  double rate(int n) const { return documents ? double(n) / documents : 0.0; }
  double spellable_rate() const { return spellable ? double(spellable_found) / spellable : 0.0; }
  void print(const char* title) const {
    std::printf(
        "[ %s ] %d pages: classified passport %.0f%%, MRZ lines exact as read %.0f%%, "
        "exact as mapped %.0f%%, Chinese name among candidates %.0f%%, both %.0f%%; character "
        "accuracy: MRZ %.1f%%, Chinese name %.1f%%, Latin name %.1f%%; %d names spellable with "
        "the dictionary, %.0f%% of them among candidates\n",
        title, documents, 100 * rate(passports), 100 * rate(mrz_raw_exact), 100 * rate(mrz_exact),
        100 * rate(name_found), 100 * rate(both), 100 * mrz.value(), 100 * chinese.value(),
        100 * latin.value(), spellable, 100 * spellable_rate());
  }
};

PassportScores score_passports(PpOcrEngine& engine, const fs::path& dir) {
  PassportScores s;
  const std::set<std::string> dictionary(engine.dictionary.begin(), engine.dictionary.end());
  for (const auto& truth : truths(dir)) {
    ++s.documents;
    const std::string image = (dir / truth["image"].get<std::string>()).string();
    auto r = engine.recognize(image, "", DocumentClass::Unknown, std::nullopt, 0.0f);
    const std::string mrz1 = truth["mrz"][0], mrz2 = truth["mrz"][1];
    const std::string name = truth["fields"]["chinese_name"];
    const std::string latin = truth["fields"]["english_name"];
    bool can_spell = true;
    for (char32_t c : unicode::to_u32(name))
      can_spell = can_spell && dictionary.count(unicode::to_utf8(c));
    s.spellable += can_spell;
    if (!r || r->doc_type != DocType::Passport) {
      s.mrz.add("", mrz1 + mrz2);
      s.chinese.add("", name);
      s.latin.add("", latin);
      continue;
    }
    ++s.passports;
    std::string read1, read2;
    if (r->mrz_lines) std::tie(read1, read2) = *r->mrz_lines;
    s.mrz.add(read1 + read2, mrz1 + mrz2);
    const bool raw = read1 == mrz1 && read2 == mrz2;
    const bool mapped = mapped_line(read1, true) == mrz1 && mapped_line(read2, false) == mrz2;
    s.mrz_raw_exact += raw;
    s.mrz_exact += mapped;
    const auto field = [&](const char* key) {
      auto it = r->fields.find(key);
      return it == r->fields.end() ? std::string() : it->second;
    };
    const auto candidates = split_candidates(field("chinese_name_candidates"));
    const bool found = std::find(candidates.begin(), candidates.end(), name) != candidates.end();
    s.name_found += found;
    s.spellable_found += found && can_spell;
    s.both += mapped && found;
    s.chinese.add(field("chinese_name"), name);
    s.latin.add(field("english_name_visible"), latin);
  }
  return s;
}

// Each set of 50 pages runs as five tests of ten (the same pages as one run of 50), so that no
// single test takes long on a busy machine; the rates of the whole set are their sum.
constexpr int kBatch = 10;

class PpOcrRealModelsSlow : public ::testing::TestWithParam<int> {
 protected:
  PassportScores read_batch(int seed, const std::string& degrade) {
    TempDir tmp;
    generate(tmp.path, "passport", GetParam() * kBatch, kBatch, seed, degrade);
    auto engine = real_engine();
    if (!engine) return {};
    return score_passports(*engine, tmp.path);
  }
};

TEST_P(PpOcrRealModelsSlow, CleanPassportPages) {
  const PassportScores s = read_batch(2026, "none");
  s.print(fmt::format("clean passport pages {}-{}", GetParam() * kBatch,
                      GetParam() * kBatch + kBatch - 1)
              .c_str());
  ASSERT_EQ(s.documents, kBatch);
  EXPECT_EQ(s.passports, kBatch);
  EXPECT_GE(s.spellable_rate(), 0.6);
  EXPECT_GE(s.mrz.value(), 0.99);
  EXPECT_GE(s.mrz_exact, 8);
}

TEST_P(PpOcrRealModelsSlow, DegradedPassportPhotos) {
  // What reaches the engine after preparation, which turns and straightens the page: blurred,
  // noisy, unevenly lit and compressed.
  const PassportScores s = read_batch(2027, "blur,noise,light,jpeg");
  s.print(fmt::format("degraded passport photos {}-{}", GetParam() * kBatch,
                      GetParam() * kBatch + kBatch - 1)
              .c_str());
  ASSERT_EQ(s.documents, kBatch);
  EXPECT_GE(s.passports, kBatch - 1);
  EXPECT_GE(s.mrz_exact, 8);
  EXPECT_GE(s.mrz.value(), 0.98);
}

INSTANTIATE_TEST_SUITE_P(FiftyPages, PpOcrRealModelsSlow, ::testing::Range(0, 5));

bool reads_mrz_exactly(const EngineOutcome& r, const nlohmann::json& truth) {
  return r && r->mrz_lines && mapped_line(r->mrz_lines->first, true) == truth["mrz"][0] &&
         mapped_line(r->mrz_lines->second, false) == truth["mrz"][1];
}

// Data pages lying small on a desk: at the detector's 960 pixels their MRZ characters are a few
// pixels tall, so the engine reads the text's own extent once more, straightened: a page lying
// askew gives line boxes that hold part of the other MRZ line.
TEST(PpOcrRealModelsSlow, PagesSmallInTheFrameAreReadFromACloserLook) {
  TempDir tmp;
  generate(tmp.path, "passport", 0, 4, 2029, "none");
  auto engine = real_engine();
  ASSERT_TRUE(engine);
  for (const double degrees : {0.0, 3.5}) {
    SCOPED_TRACE(degrees);
    int exact = 0;
    for (const auto& truth : truths(tmp.path)) {
      cv::Mat page = cv::imread((tmp.path / truth["image"].get<std::string>()).string());
      ASSERT_FALSE(page.empty());
      cv::resize(page, page, cv::Size(640, 640 * page.rows / page.cols), 0, 0, cv::INTER_AREA);
      cv::Mat desk(1532, 2044, CV_8UC3, cv::Scalar(60, 80, 110));
      page.copyTo(desk(cv::Rect(700, 500, page.cols, page.rows)));
      const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(1020, 760), degrees, 1.0);
      cv::warpAffine(desk, desk, turn, desk.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      const std::string image = (tmp.path / "desk.jpg").string();
      ASSERT_TRUE(cv::imwrite(image, desk));
      exact += reads_mrz_exactly(
          engine->recognize(image, "", DocumentClass::Unknown, std::nullopt, 0.0f), truth);
    }
    EXPECT_GE(exact, 3);
  }
}

// Pages turned with no EXIF tag to say so: the first reading finds no MRZ, and the engine reads
// the page turned back (the text boxes standing upright tell a quarter turn from a half one), so
// a turned page gives the MRZ of the upright one.
TEST(PpOcrRealModelsSlow, TurnedPagesAreReadTurnedBack) {
  TempDir tmp;
  generate(tmp.path, "passport", 0, 3, 2030, "none");
  auto engine = real_engine();
  ASSERT_TRUE(engine);
  const auto pages = truths(tmp.path);
  ASSERT_EQ(pages.size(), 3u);
  const std::pair<const char*, cv::RotateFlags> turns[] = {
      {"a quarter clockwise", cv::ROTATE_90_CLOCKWISE},
      {"a half turn", cv::ROTATE_180},
      {"a quarter counter-clockwise", cv::ROTATE_90_COUNTERCLOCKWISE},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(turns[i].first);
    const std::string upright = (tmp.path / pages[i]["image"].get<std::string>()).string();
    cv::Mat page = cv::imread(upright);
    ASSERT_FALSE(page.empty());
    cv::rotate(page, page, turns[i].second);
    const std::string image = (tmp.path / "turned.png").string();
    ASSERT_TRUE(cv::imwrite(image, page));
    const auto want = engine->recognize(upright, "", DocumentClass::Unknown, std::nullopt, 0.0f);
    ASSERT_TRUE(want && want->mrz_lines);
    EXPECT_EQ(mapped_line(want->mrz_lines->second, false), pages[i]["mrz"][1]);
    const auto got = engine->recognize(image, "", DocumentClass::Unknown, std::nullopt, 0.0f);
    ASSERT_TRUE(got && got->mrz_lines);
    EXPECT_EQ(*got->mrz_lines, *want->mrz_lines);
  }
}

// A prepared image that lost the MRZ (here cut off below the photo) is read again from the plain
// image the run keeps beside it.
TEST(PpOcrRealModelsSlow, ThePlainImageIsReadWhenThePreparedOneLostTheMrz) {
  TempDir tmp;
  generate(tmp.path, "passport", 0, 1, 2031, "none");
  auto engine = real_engine();
  ASSERT_TRUE(engine);
  const auto truth = truths(tmp.path).at(0);
  const std::string plain = (tmp.path / truth["image"].get<std::string>()).string();
  const cv::Mat page = cv::imread(plain);
  ASSERT_FALSE(page.empty());
  const std::string prepared = (tmp.path / "prepared.jpg").string();
  ASSERT_TRUE(cv::imwrite(prepared, page(cv::Rect(0, 0, page.cols, page.rows * 6 / 10))));

  const auto alone = engine->recognize(prepared, "", DocumentClass::Unknown, std::nullopt, 0.0f);
  EXPECT_FALSE(alone && alone->mrz_lines && !alone->mrz_lines->second.empty());
  EXPECT_TRUE(reads_mrz_exactly(
      engine->recognize(prepared, plain, DocumentClass::Unknown, std::nullopt, 0.0f), truth));
}

// Images of the realistic set whose first reading is not the MRZ, each read exactly:
// - phone photographs whose detector boxes stop where the MRZ's fillers run (faint under blur and
//   shade) or split a line there: the models read only part of each line, and the engine reads
//   the rows whole;
// - a line 1 whose names lost letters that the page prints (the surname's first letter beside
//   the issuing state; the end of a given name, printed on a line of its own), or lost its last
//   given name but for the initial (a scan): the reading is doubted and the MRZ read again;
// - an open booklet lying small and upside down on a wooden desk, whose grain the detector takes
//   for text while it finds none of the page's: the page is cut out along its outline and read
//   turned back.
TEST(PpOcrRealModelsSlow, DoubtfulImagesAreReadAgain) {
  TempDir tmp;
  auto engine = real_engine();
  ASSERT_TRUE(engine);
  struct Sample {
    const char* kind;
    int seed, index;
    bool line2_unread;  // the detector's own boxes do not read line 2 whole
  };
  const Sample samples[] = {{"passport_photo", 1, 126, true}, {"passport_photo", 1, 136, true},
                            {"passport_photo", 1, 76, false}, {"passport_photo", 1, 161, false},
                            {"passport_photo", 1, 81, true},  {"passport_scan", 2, 150, false}};
  for (const auto& [kind, seed, index, line2_unread] : samples) {
    SCOPED_TRACE(fmt::format("{} {} of seed {}", kind, index, seed));
    // The pages as they were drawn when they were chosen, before the Taiwan name lists.
    const std::string cmd = fmt::format(
        "/usr/bin/python3 '{}/tools/samples/generate' --out '{}' --suite realistic --first {} "
        "--count 1 --seed {} --names even > /dev/null",
        QJV_SOURCE_DIR, tmp.path.string(), index, seed);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto truth =
        nlohmann::json::parse(std::ifstream(tmp.path / fmt::format("{}_{:04}.json", kind, index)));
    const std::string plain = (tmp.path / truth["image"].get<std::string>()).string();
    const auto photo = read_image_file(plain);
    ASSERT_TRUE(photo);
    const PreprocessConfig config;
    const PreparedImage prepared = preprocess_document(*photo, config);
    const auto jpeg = encode_jpeg(prepared.image, config.jpeg_quality);
    ASSERT_TRUE(jpeg);
    const std::string image = (tmp.path / "prepared.jpg").string();
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));

    const auto decoded = read_image_file(image);
    ASSERT_TRUE(decoded);
    const auto lines = ppocr_recognize(*engine, *decoded);
    ASSERT_TRUE(lines);
    if (line2_unread) {
      for (const std::string& line : *lines)
        EXPECT_NE(mapped_line(line, false), truth["mrz"][1]) << "the detector read line 2 whole";
    }

    const auto r = engine->recognize(image, plain, prepared.document_class, std::nullopt,
                                     prepared.class_score);
    ASSERT_TRUE(r && r->mrz_lines);
    auto got = std::make_pair(mapped_line(r->mrz_lines->first, true),
                              mapped_line(r->mrz_lines->second, false));
    if (auto repaired = repair_td3_lines(r->mrz_lines->first, r->mrz_lines->second))
      got = *repaired;
    EXPECT_EQ(got.first, truth["mrz"][0]);
    EXPECT_EQ(got.second, truth["mrz"][1]);
  }
}

TEST(PpOcrRealModelsPermitsSlow, PermitCards) {
  TempDir tmp;
  generate(tmp.path, "permit", 0, 20, 2028, "none");
  auto engine = real_engine();
  ASSERT_TRUE(engine);
  int documents = 0, permits = 0, exact_fields = 0, fields = 0;
  for (const auto& truth : truths(tmp.path)) {
    ++documents;
    const std::string image = (tmp.path / truth["image"].get<std::string>()).string();
    auto r = engine->recognize(image, "", DocumentClass::Unknown, std::nullopt, 0.0f);
    if (!r || r->doc_type != DocType::Taibaozheng) continue;
    ++permits;
    for (const char* key : {"chinese_name", "taibaozheng_number", "taibaozheng_issue_count",
                            "taibaozheng_issuing_place", "sex"}) {
      ++fields;
      auto it = r->fields.find(key);
      exact_fields += it != r->fields.end() && it->second == truth["fields"][key];
    }
    for (const char* key : {"date_of_birth", "taibaozheng_valid_from", "taibaozheng_valid_until"}) {
      ++fields;
      std::string want = truth["fields"][key];
      std::erase(want, '/');
      auto it = r->fields.find(key);
      exact_fields += it != r->fields.end() && it->second == want;
    }
  }
  std::printf("[ permit cards ] %d cards: classified permit %.0f%%, fields exact %.0f%%\n",
              documents, 100.0 * permits / documents, fields ? 100.0 * exact_fields / fields : 0);
  EXPECT_EQ(documents, 20);
  EXPECT_GE(permits, 18);
  EXPECT_GE(exact_fields, fields * 8 / 10);
}

}  // namespace
}  // namespace qjv
