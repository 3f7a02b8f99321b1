/*
 * Checks when a recognition run may start, what text a refusal carries and what the shared
 * project_status map holds afterwards. RunFixture supplies the project, image folder, environment
 * values and waiter, and a started run is seen through with waiter.next() before its results are
 * read. Some tests inject a scripted engine and so need no model, while the RealLoaderStart
 * fixture clears that injection to let the loader check the model folder.
 */
#include "processing/start.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/processing/run_fixture.hpp"
#include "processing/views.hpp"

namespace qjv {
namespace {

using testing::RunFixture;
using testing::ScriptedEngine;

// Refuses each image as not_target, so a run finishes without real recognition: one stored image
// ends as done with total 1 and skipped 1.
std::shared_ptr<ScriptedEngine> idle_engine() {
  return std::make_shared<ScriptedEngine>(
      [](const std::string&, std::optional<DocType>) -> EngineOutcome {
        return fail(RecognitionError::not_target());
      });
}

TEST(StartProcessing, RefusesInOrderLockedInvalidAndUnknownProjects) {
  RunFixture fx;
  const auto id = fx.create_project();
  fx.store_image(id, "a.jpg", testing::sample_image_bytes());
  auto engine = idle_engine();
  // An empty ID or "." would name the projects folder itself and the others a parent or nested
  // path, so the form of the ID is checked before any lookup.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_EQ(fx.start(bad, engine).error(), "Invalid project ID") << bad;
  }
  EXPECT_EQ(fx.start("20990101_000000_none", engine).error(), "Project not found");
  // The bad ID now answers locked instead of Invalid project ID, which shows that the lock is
  // tested first.
  fx.state().unlocked = false;
  EXPECT_EQ(fx.start("..", engine).error(), "locked");
  EXPECT_EQ(fx.start(id, engine).error(), "locked");
  EXPECT_EQ(engine->calls(), 0);
  EXPECT_EQ(get_status(fx.state(), id).status, "idle");
}

TEST(StartProcessing, NothingPendingAnswersZeroAndCreatesNoEntry) {
  RunFixture fx;
  const auto id = fx.create_project();
  auto started = fx.start(id, idle_engine());
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started.value(), 0u);
  // get_status answers idle without an entry as well, so only the map itself can show that none
  // was made.
  EXPECT_FALSE(fx.state().project_status.with([&](auto& m) { return m.count(id) > 0; }));
}

// The text-model loader itself, with the application's own checks in front of it.
class RealLoaderStart : public ::testing::Test {
 protected:
  Result<std::uint64_t> start(const std::string& id) {
    auto options = fx.options(nullptr);
    options.load_text_engine = nullptr;
    return start_processing(fx.handle(), fx.state(), id, options);
  }
  bool has_entry(const std::string& id) {
    return fx.state().project_status.with([&](auto& m) { return m.count(id) > 0; });
  }
  RunFixture fx;
};

TEST_F(RealLoaderStart, AssetChecksNameTheFirstMissingFileAndLeaveNoTrace) {
  struct Case {
    std::vector<const char*> remove;
    std::string expected;
  };
  const auto dir = fx.models.path();
  const auto asset = [&](const char* name) {
    return "PP-OCRv6 資產缺失：找不到 " + (dir / name).string() +
           "（OCR 模型未隨應用程式打包）。請重新安裝完整版本。";
  };
  // The second case removes three files with det.onnx last, yet det.onnx is the one reported: the
  // answer follows the loader's own order of checks.
  const Case cases[] = {
      {{"rec.onnx"}, asset("rec.onnx")},
      {{"dict.json", "rec.onnx", "det.onnx"}, asset("det.onnx")},
      {{"dict.json"}, asset("dict.json")},
      {{"libonnxruntime.so"},
       "PP-OCRv6 執行庫缺失：找不到 libonnxruntime.so（ONNX Runtime 未隨應用程式打包）。"
       "請重新安裝完整版本。"},
  };
  const auto id = fx.create_project();
  fx.store_image(id, "a.jpg", testing::sample_image_bytes());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    for (const char* name : c.remove)
      std::filesystem::remove(dir / name);
    auto started = start(id);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.expected);
    // A failed start is not remembered: the next one gets to the same check.
    EXPECT_FALSE(has_entry(id));
    EXPECT_EQ(start(id).error(), c.expected);
    // Puts the files back so that the next case lacks only its own. A few bytes are enough, since
    // these checks look for absence.
    for (const char* name : c.remove)
      std::ofstream(dir / name) << "placeholder";
  }
}

TEST_F(RealLoaderStart, AModelLoadFailureNamesTheFolderAndRestoresTheEarlierEntry) {
  const auto id = fx.create_project();
  fx.store_image(id, "a.jpg", testing::sample_image_bytes());
  auto engine = idle_engine();
  // Leaves a finished entry behind, which the failing start further down must bring back unchanged
  // instead of dropping it or leaving it as processing.
  ASSERT_TRUE(fx.start(id, engine).ok());
  fx.waiter.next();
  const auto done = get_status(fx.state(), id);
  ASSERT_EQ(done.status, "done");
  ASSERT_EQ(done.skipped, 1u);

  // Real models, but a dictionary that is an object instead of an array.
  const auto dir = fx.models.path();
  const std::filesystem::path real = QJV_TEST_RESOURCES "/ppocr";
  // The dictionary is left out of the links on purpose: writing it through a symlink would
  // overwrite the shared test resource.
  for (const char* name : {kDetModelFile, kRecModelFile, kOrtLibraryFile}) {
    std::filesystem::remove(dir / name);
    std::filesystem::create_symlink(real / name, dir / name);
  }
  std::ofstream(dir / kDictionaryFile) << R"({"a": "b"})";
  auto started = start(id);
  ASSERT_FALSE(started.ok());
  const std::string prefix = "PP-OCRv6 模型載入失敗（" + dir.string() + "）：recognition failed: ";
  EXPECT_EQ(started.error().substr(0, prefix.size()), prefix) << started.error();
  const auto after = get_status(fx.state(), id);
  EXPECT_EQ(after.status, "done");
  EXPECT_EQ(after.skipped, 1u);
  EXPECT_EQ(after.total, 1u);
}

TEST(StartProcessing, AResourceFolderThatCannotBeFoundIsReported) {
  RunFixture fx;
  const auto id = fx.create_project();
  fx.store_image(id, "a.jpg", testing::sample_image_bytes());
  // Without an explicit model folder the start falls back to resource_dir, whose own error text is
  // then appended to the message.
  fx.env.text.ppocr_dir.reset();
  fx.env.resource_dir = fail("no folder");
  EXPECT_EQ(fx.start(id, idle_engine()).error(), "無法定位資源目錄：no folder");
  // QJV_PPOCR_DIR wins over the resource folder.
  fx.env.text.ppocr_dir = fx.models.path().string();
  ASSERT_TRUE(fx.start(id, idle_engine()).ok());
  fx.waiter.next();
}

TEST(StartProcessing, WithoutALoadedLocalModelEveryChoiceRunsTheTextModels) {
  RunFixture fx;
  const auto id = fx.create_project();
  for (std::optional<std::string> engine_var :
       {std::optional<std::string>("qwen"), std::optional<std::string>("Qwen"),
        std::optional<std::string>(" qwen"), std::optional<std::string>("ppocr"),
        std::optional<std::string>()}) {
    fx.env.engine = engine_var;
    // A local model is chosen in the settings but none is loaded, so the text engine has to be
    // called whatever the variable says.
    fx.state().vlm_config.with([](auto& c) { c.active_local_model = "qwen3-vl-2b-q8"; });
    fx.store_image(id, "a.jpg", testing::sample_image_bytes());
    auto engine = idle_engine();
    ASSERT_TRUE(fx.start(id, engine).ok());
    fx.waiter.next();
    EXPECT_EQ(engine->calls(), 1);
  }
}

}  // namespace
}  // namespace qjv
