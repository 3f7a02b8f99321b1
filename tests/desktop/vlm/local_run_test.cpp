// Runs with the tiny local model loaded: as the escalation engine of doubtful text-model rows,
// and as the primary engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "desktop/processing/run_fixture.hpp"
#include "desktop/vlm/tiny_vlm.hpp"
#include "vlm/vlm_engine.hpp"

namespace qjv {
namespace {

using testing::RunFixture;
using testing::ScriptedEngine;

// Reads in binary mode so that image bytes pass unchanged. A file that cannot be opened gives an
// empty string.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two generated passport pages, small enough for quick image evaluations.
void store_generated_pages(RunFixture& fx, const std::string& id) {
  // The tests tell the pages apart by the stored names: the stems "doubtful" and "sound" steer the
  // scripted engine and appear in the log checks.
  testing::TempDir out;
  const auto cmd = fmt::format(
      "/usr/bin/python3 {}/tools/samples/generate --out {} --count 2 --seed 4 --size 640 "
      "> /dev/null",
      QJV_SOURCE_DIR, out.path().string());
  // A non-zero exit of the generator stops this helper before it stores anything, but not the test
  // that called it.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fx.store_image(id, "doubtful.png", file_bytes(out.path() / "passport_0000.png"));
  fx.store_image(id, "sound.png", file_bytes(out.path() / "passport_0001.png"));
}

std::shared_ptr<VlmEngine> tiny_engine() {
  auto engine =
      create_vlm_engine(testing::tiny_vlm_model("chat"), testing::tiny_vlm_projector("chat"));
  EXPECT_TRUE(engine.ok());
  return engine.ok() ? *engine : nullptr;
}

TEST(LocalModelRun, EscalatesDoubtfulRowsToTheLoadedModel) {
  RunFixture fx;
  const auto id = fx.create_project();
  store_generated_pages(fx, id);
  auto engine = tiny_engine();
  ASSERT_TRUE(engine);
  // The slot is filled before the run starts, so that the run finds a loaded model in the
  // application state.
  fx.state().local_engine.with([&](auto& slot) { slot = engine; });
  fx.env.engine = "ppocr";

  auto text_models = std::make_shared<ScriptedEngine>([](const std::string& stem,
                                                         std::optional<DocType>) -> EngineOutcome {
    // The sound page alone gets the mrz_validated field. The doubtful row lacks it, and the log
    // checks below expect that row to be the one escalated.
    const bool sound = stem == "sound";
    auto r = testing::passport(sound ? "300000001" : "300000002", sound ? "CHEN, MEI" : "LIN, TAI",
                               sound ? "1980/01/02" : "1970/05/06", "F");
    if (stem == "sound") r.fields["mrz_validated"] = "manual";
    return r;
  });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(fx.start(id, text_models).ok());
  // The capture may end only after the report has arrived, because the escalation messages are
  // written while the run is at work.
  const auto report = fx.waiter.next(std::chrono::seconds(300));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(report.summary.total, 2u);
  EXPECT_EQ(fx.rows(id).size(), 2u);
  EXPECT_NE(err.find("cascade: escalating"), std::string::npos);
  EXPECT_NE(err.find("doubtful"), std::string::npos);
  // The full stored path is searched for, so the file's name in some other message does not count
  // as an escalation.
  EXPECT_EQ(err.find("escalating " + (fx.images(id) / "sound.png").string()), std::string::npos);
  // The model was really asked about the doubtful page, and only about it.
  EXPECT_GE(engine->image_evaluations, 1u);
}

TEST(LocalModelRun, TheLoadedModelAsPrimaryEngine) {
  RunFixture fx;
  const auto id = fx.create_project();
  store_generated_pages(fx, id);
  auto engine = tiny_engine();
  ASSERT_TRUE(engine);
  fx.state().local_engine.with([&](auto& slot) { slot = engine; });
  // Selects the loaded model as the primary engine. The scripted text models are still handed to
  // the run, but only so that their call count can prove they were left alone.
  fx.env.engine = "qwen";

  auto text_models = std::make_shared<ScriptedEngine>(
      [](const std::string&, std::optional<DocType>) -> EngineOutcome {
        return testing::passport("1", "A, B", "1980/01/02", "F");
      });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(fx.start(id, text_models).ok());
  const auto report = fx.waiter.next(std::chrono::seconds(300));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.summary.total, 2u);
  EXPECT_EQ(text_models->calls(), 0);
  // Two pages need at least one image evaluation each. The bound is open above because a page may
  // be evaluated more than once.
  EXPECT_GE(engine->image_evaluations, 2u);
}

}  // namespace
}  // namespace qjv
