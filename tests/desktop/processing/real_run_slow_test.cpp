// A whole run with the real text models over generated passport and permit photos. The run is
// made once per test process and shared by the tests of the suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/processing/run_fixture.hpp"
#include "processing/views.hpp"
#include "project/result_table.hpp"

namespace qjv {
namespace {

// Photos of each kind, so the run covers 2 * 10 = 20 images.
constexpr int kPerKind = 10;
constexpr int kClean = 6;  // per kind; the rest are degraded photos

// Calls the sample generator through the shell and returns whether it exited with 0. The fixed
// seed is passed on each call, and `first` and `count` choose the index range, so two calls for
// one kind can share a folder without overlapping indexes.
bool generate(const std::filesystem::path& out, const char* kind, int first, int count,
              const char* degrade) {
  const auto cmd = fmt::format(
      "/usr/bin/python3 {}/tools/samples/generate --out {} --kind {} --first {} --count {} "
      "--seed 11 --degrade {} --level mild > /dev/null",
      QJV_SOURCE_DIR, out.string(), kind, first, count, degrade);
  return std::system(cmd.c_str()) == 0;
}

// Rows may hold dates with dots and the ground truth is compared with slashes: "1980.01.02"
// becomes "1980/01/02", and a date already in slashes is unchanged.
std::string slashed(std::string date) {
  for (auto& c : date) {
    if (c == '.') c = '/';
  }
  return date;
}

// An absent column and an empty one read the same, so a missing field shows up as a failed
// comparison, not as an exception from at().
std::string value_or_empty(const ResultRow& row, const std::string& key) {
  const auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

// SetUpTestSuite makes the run and copies everything the tests look at into Outcome, because the
// fixture with its project folder is gone when run() returns. The tests then only read outcome_,
// so their order doesn't matter.
class RealRunSlow : public ::testing::Test {
 protected:
  struct Outcome {
    std::string setup_error;  // empty when the run was made
    ProjectStatus status;
    RunReport report;
    std::uint64_t started = 0;
    std::uint64_t pending_after = 0;
    std::map<std::string, nlohmann::json> truth;  // stored name -> ground truth
    std::map<std::string, ResultRow> row_of;      // stored name -> the row recording it
    std::vector<std::string> images_after;        // file names in the images folder
  };

  static void SetUpTestSuite() {
    outcome_ = std::make_unique<Outcome>();
    run(*outcome_);
  }
  static void TearDownTestSuite() { outcome_.reset(); }

  // run() returns early on a setup error and leaves the other fields at their defaults, so each
  // test has to stop here before it reads them.
  void SetUp() override { ASSERT_EQ(outcome_->setup_error, "") << "the run was not made"; }

  // The clean documents of one kind, with their rows.
  static std::vector<std::pair<std::string, const nlohmann::json*>> clean(const char* kind) {
    std::vector<std::pair<std::string, const nlohmann::json*>> out;
    for (const auto& [name, t] : outcome_->truth) {
      // The pointers refer to nodes of the truth map, which isn't changed after the run and lives
      // until TearDownTestSuite.
      if (t.at("kind") == kind && t.at("degradation").is_null()) out.emplace_back(name, &t);
    }
    return out;
  }

  static std::unique_ptr<Outcome> outcome_;

 private:
  static void run(Outcome& out) {
    testing::RunFixture fx;
    testing::TempDir samples;
    for (const char* kind : {"passport", "permit"}) {
      // For each kind, indexes 0 to 5 are clean and 6 to 9 degraded: the second call starts at
      // kClean and asks for 10 - 6 = 4 photos.
      if (!generate(samples.path(), kind, 0, kClean, "none") ||
          !generate(samples.path(), kind, kClean, kPerKind - kClean, "skew,light,jpeg")) {
        out.setup_error = "sample generation failed";
        return;
      }
    }
    const auto id = fx.create_project();
    for (const auto& entry : std::filesystem::directory_iterator(samples.path())) {
      // Each photo has its own .json with the ground truth, whose "image" entry names the picture.
      // The manifest shares the extension but describes no single photo.
      if (entry.path().extension() != ".json" || entry.path().filename() == "manifest.json")
        continue;
      auto t = nlohmann::json::parse(std::ifstream(entry.path()));
      const auto image = samples.path() / t.at("image").get<std::string>();
      std::ifstream in(image, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto name = image.filename().string();
      // Goes through the fixture because images in a project are stored encrypted; a plain copy of
      // the file would not match that form.
      fx.store_image(id, name, bytes);
      out.truth[name] = std::move(t);
    }

    fx.env.text = read_text_model_settings();
    fx.env.text.ppocr_dir = QJV_TEST_RESOURCES "/ppocr";
    // Taken for its environment pointer and its finish callback. The loader it installs would hand
    // out the null engine, so it must be cleared before the start. The settings above reach the
    // run because the options point at fx.env.
    auto options = fx.options(nullptr);
    options.load_text_engine = nullptr;  // the real models
    auto started = start_processing(fx.handle(), fx.state(), id, options);
    if (!started) {
      out.setup_error = started.error();
      return;
    }
    out.started = started.value();
    // If no report arrives in eight minutes, next() records a test failure and returns an empty
    // report; the lines below still run.
    out.report = fx.waiter.next(std::chrono::seconds(480));
    std::fprintf(stderr, "run of %d images: %.1f s\n", 2 * kPerKind,
                 std::chrono::duration<double>(out.report.wall).count());
    out.status = get_status(fx.state(), id);
    out.pending_after = count_pending_images(fx.state(), id);
    for (const auto& row : fx.rows(id)) {
      // A row merged from several photos lists them all, so it is entered once under each name.
      for (const auto& name : split_source_files(value_or_empty(row, "source_files")))
        out.row_of[name] = row;
    }
    for (const auto& entry : std::filesystem::directory_iterator(fx.images(id)))
      out.images_after.push_back(entry.path().filename().string());
  }
};

std::unique_ptr<RealRunSlow::Outcome> RealRunSlow::outcome_;

TEST_F(RealRunSlow, EveryPhotoIsRecordedAndCleanPassportsCarryTheirMrzCheckedFields) {
  const auto& o = *outcome_;
  // The map is keyed by file name, so two samples with the same name would also show up here as a
  // smaller count.
  ASSERT_EQ(o.truth.size(), 2u * kPerKind);
  EXPECT_EQ(o.started, 2u * kPerKind);
  EXPECT_EQ(o.status.status, "done");
  EXPECT_EQ(o.status.processed, 2u * kPerKind);
  EXPECT_EQ(o.status.preprocessed, 2u * kPerKind);
  EXPECT_EQ(o.status.failed, 0u);
  EXPECT_EQ(o.status.skipped, 0u);
  EXPECT_EQ(o.report.summary.recognized, 2u * kPerKind);
  EXPECT_EQ(o.pending_after, 0u);
  for (const auto& [name, t] : o.truth)
    EXPECT_TRUE(o.row_of.count(name)) << name;
  // Preprocessed .pp.jpg copies may stay in the folder; the .tmp.jpg copies may not outlive the
  // run.
  for (const auto& name : o.images_after)
    EXPECT_FALSE(name.ends_with(".tmp.jpg")) << name;

  // The text models misread an MRZ character now and then (a row then holds "manual" when its
  // numbers agree with what was read); one such slip among the clean pages is tolerated, a
  // passport page read without its passport fields is not.
  const auto passports = clean("passport");
  // Guards the loop below: with an empty list it would check nothing.
  ASSERT_EQ(passports.size(), static_cast<std::size_t>(kClean));
  int validated = 0;
  for (const auto& [name, t] : passports) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(outcome_->row_of.count(name));
    const auto& row = outcome_->row_of.at(name);
    const auto& f = t->at("fields");
    const auto mrz = value_or_empty(row, "mrz_validated");
    EXPECT_TRUE(mrz == "true" || mrz == "manual") << mrz;
    EXPECT_NE(value_or_empty(row, "field_corrected"), "doc_type_reclassified");
    EXPECT_EQ(value_or_empty(row, "passport_source"), name);
    EXPECT_EQ(value_or_empty(row, "passport_number"), f.at("passport_number").get<std::string>());
    EXPECT_EQ(slashed(value_or_empty(row, "date_of_birth")),
              f.at("date_of_birth").get<std::string>());
    // The truth holds the letter from the document, the row the Chinese word: "F" must become 女,
    // and any other value is expected as 男.
    EXPECT_EQ(value_or_empty(row, "sex"), f.at("sex") == "F" ? "女" : "男");
    // The number, birth date and sex above must be right for "manual" too. The ID number and
    // expiry date are compared only for rows marked "true".
    if (mrz != "true") continue;
    ++validated;
    EXPECT_EQ(value_or_empty(row, "id_number"), f.at("id_number").get<std::string>());
    EXPECT_EQ(slashed(value_or_empty(row, "passport_expiry_date")),
              f.at("passport_expiry_date").get<std::string>());
  }
  // With six clean passports, at least five must be fully validated.
  EXPECT_GE(validated, kClean - 1);
}

TEST_F(RealRunSlow, CleanPermitsCarryTheirNumber) {
  const auto permits = clean("permit");
  ASSERT_EQ(permits.size(), static_cast<std::size_t>(kClean));
  for (const auto& [name, t] : permits) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(outcome_->row_of.count(name));
    const auto& row = outcome_->row_of.at(name);
    // A permit taken for another document type and changed afterwards would carry this mark, even
    // if its number came out right.
    EXPECT_NE(value_or_empty(row, "field_corrected"), "doc_type_reclassified");
    EXPECT_EQ(value_or_empty(row, "taibaozheng_source"), name);
    EXPECT_EQ(value_or_empty(row, "taibaozheng_number"),
              t->at("fields").at("taibaozheng_number").get<std::string>());
  }
}

}  // namespace
}  // namespace qjv
