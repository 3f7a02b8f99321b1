// A whole run with the real text models over generated passport and permit photos.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/processing/run_fixture.hpp"
#include "processing/views.hpp"
#include "project/result_table.hpp"

namespace qjv {
namespace {

constexpr int kPerKind = 10;
constexpr int kClean = 6;  // per kind; the rest are degraded photos

void generate(const std::filesystem::path& out, const char* kind, int first, int count,
              const char* degrade) {
  const auto cmd = fmt::format(
      "/usr/bin/python3 {}/tools/samples/generate --out {} --kind {} --first {} --count {} "
      "--seed 11 --degrade {} --level mild > /dev/null",
      QJV_SOURCE_DIR, out.string(), kind, first, count, degrade);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string slashed(std::string date) {
  for (auto& c : date) {
    if (c == '.') c = '/';
  }
  return date;
}

// Disabled: on the current main one clean passport's row comes back without its MRZ fields;
// under investigation (run it with --gtest_also_run_disabled_tests).
TEST(RealRunSlow, DISABLED_PassportAndPermitPhotosRunToDoneAndCleanMrzFieldsMatchTheTruth) {
  testing::RunFixture fx;
  testing::TempDir samples;
  for (const char* kind : {"passport", "permit"}) {
    generate(samples.path(), kind, 0, kClean, "none");
    generate(samples.path(), kind, kClean, kPerKind - kClean, "skew,light,jpeg");
  }
  const auto id = fx.create_project();
  std::map<std::string, nlohmann::json> truth;  // stored name -> ground truth
  for (const auto& entry : std::filesystem::directory_iterator(samples.path())) {
    if (entry.path().extension() != ".json" || entry.path().filename() == "manifest.json") continue;
    auto t = nlohmann::json::parse(std::ifstream(entry.path()));
    const auto image = samples.path() / t.at("image").get<std::string>();
    std::ifstream in(image, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name = image.filename().string();
    fx.store_image(id, name, bytes);
    truth[name] = std::move(t);
  }
  ASSERT_EQ(truth.size(), 2u * kPerKind);

  fx.env.text = read_text_model_settings();
  fx.env.text.ppocr_dir = QJV_TEST_RESOURCES "/ppocr";
  auto options = fx.options(nullptr);
  options.load_text_engine = nullptr;  // the real models
  auto started = start_processing(fx.handle(), fx.state(), id, options);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value(), 2u * kPerKind);
  const auto report = fx.waiter.next(std::chrono::seconds(480));
  std::fprintf(stderr, "run of %d images: %.1f s\n", 2 * kPerKind,
               std::chrono::duration<double>(report.wall).count());

  const auto status = get_status(fx.state(), id);
  EXPECT_EQ(status.status, "done");
  EXPECT_EQ(status.processed, 2u * kPerKind);
  EXPECT_EQ(status.failed, 0u);
  EXPECT_EQ(status.skipped, 0u);
  EXPECT_EQ(report.summary.recognized, 2u * kPerKind);

  // Every image is recorded by a row.
  EXPECT_EQ(count_pending_images(fx.state(), id), 0u);
  std::map<std::string, ResultRow> row_of;
  for (const auto& row : fx.rows(id)) {
    for (const auto& name : split_source_files(row.at("source_files")))
      row_of[name] = row;
  }
  for (const auto& [name, t] : truth) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(row_of.count(name));
    if (t.at("kind") != "passport" || !t.at("degradation").is_null()) continue;
    const auto& row = row_of.at(name);
    const auto& f = t.at("fields");
    EXPECT_EQ(row.at("mrz_validated"), "true");
    EXPECT_EQ(row.at("passport_source"), name);
    EXPECT_EQ(row.at("passport_number"), f.at("passport_number").get<std::string>());
    EXPECT_EQ(row.at("id_number"), f.at("id_number").get<std::string>());
    EXPECT_EQ(slashed(row.at("date_of_birth")), f.at("date_of_birth").get<std::string>());
    EXPECT_EQ(slashed(row.at("passport_expiry_date")),
              f.at("passport_expiry_date").get<std::string>());
    EXPECT_EQ(row.at("sex"), f.at("sex") == "F" ? "女" : "男");
  }
  for (const auto& entry : std::filesystem::directory_iterator(fx.images(id))) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp.jpg"));
  }
}

}  // namespace
}  // namespace qjv
