/*
 * Tests the commands for the local model from listing and download to activation, escalation and
 * start-up. Most tests replace the engine loader by a fake that counts calls and can fail, so no
 * real model is needed; one test goes through the real loader with tiny files. Three things must
 * agree after each command: the engine slot, the settings in memory and the settings file, while
 * the manifest separately records the download state. A recurring rule is that a failed load or
 * save leaves slot and settings as they were. The concurrency tests add that loading happens with
 * no lock held and that local_engine is locked before vlm_config.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "commands/model_commands.hpp"
#include "core/local_model/fake_hub.hpp"
#include "core/local_model/model_status_print.hpp"
#include "desktop/test_app.hpp"
#include "desktop/vlm/tiny_vlm.hpp"
#include "qjv/common.hpp"
#include "qjv/local_model.hpp"
#include "startup/setup.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::FakeHub;
using testing::HubFile;
using testing::TempDir;
using testing::TestApp;

// The catalogue id of the one downloadable model used here. The other id in these tests, ppocr-v6,
// is the built-in engine, which can be activated but neither downloaded nor deleted.
constexpr const char* kQwen = "qwen3-vl-2b-q8";

// An unreadable or missing file gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces existing content. The stream is closed when the function returns, so the text is on
// disk for a command called right after.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// An engine record with no model behind it: enough for the slot and the settings.
std::shared_ptr<VlmEngine> fake_engine(const std::string& id) {
  auto engine = std::make_shared<VlmEngine>();
  engine->id = id;
  return engine;
}

// Loads a fake engine, or fails with `failure` while it is set; counts its calls.
struct FakeLoader {
  // Atomic because a command may be run from another thread than the one that reads the count, as
  // in the lock order test.
  std::atomic<int> calls{0};
  std::optional<std::string> failure;
  std::function<void()> during_load;

  LocalEngineLoader loader() {
    // The function keeps a pointer to this FakeLoader, so the object must stay in place and
    // outlive its last use by the application.
    return [this](const fs::path&, const std::string& id) -> Result<std::shared_ptr<VlmEngine>> {
      ++calls;
      if (during_load) during_load();
      if (failure) return fail(*failure);
      return fake_engine(id);
    };
  }
};

// A headless application whose local model loads through a fake loader.
struct ModelApp {
  TestApp app;
  FakeLoader loads;

  ModelApp() { state().load_engine = loads.loader(); }
  AppState& state() { return *app.state(); }
  CommandReply invoke(const std::string& name, const json& args = json::object()) {
    return app.invoke(name, args).reply;
  }
  // Records a download state without any download. ASSERT returns only from this helper, so the
  // test goes on after a failure here.
  void mark(const ModelStatus& status) {
    ASSERT_TRUE(set_model_status(state().models_dir, kQwen, status));
  }
  // Returns a copy of the shared pointer. The caller's reference keeps the engine alive even if a
  // command empties the slot afterwards.
  std::shared_ptr<VlmEngine> loaded() {
    return state().local_engine.with([](const auto& slot) { return slot; });
  }
  VLMConfig config() {
    return state().vlm_config.with([](const VLMConfig& c) { return c; });
  }
  // The settings file as it is on disk, or an empty string when nothing was saved yet.
  std::string saved() { return read_file(state().vlm_config_path); }
  // Folds both outcomes into one string: the JSON of a successful reply, or "!" and the error
  // text. A success without a value reads "null" and a refusal reads, for example, "!Model not
  // found".
  std::string reply_of(const std::string& name, const json& args = json::object()) {
    auto r = invoke(name, args);
    return r ? r->dump() : "!" + r.error();
  }
};

// Builds the exact text the settings file must have. Doubled braces are literal ones in fmt. A
// null active gives "active_local_model": null without quotes, while an id is put in quotes.
std::string config_text(const char* active, bool escalation) {
  return fmt::format("{{\n  \"active_local_model\": {},\n  \"escalation_enabled\": {}\n}}",
                     active ? fmt::format("\"{}\"", active) : "null", escalation);
}

// ---- catalogue and deletion ---------------------------------------------------------------------

TEST(ModelCommands, ListsTheCatalogueWithTheRecordedState) {
  ModelApp m;
  auto list = m.invoke("list_local_models");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["id"], "ppocr-v6");
  // Position 0 makes rfind a prefix test, which also fixes that id and name come first in the
  // entry, in that order.
  EXPECT_EQ((*list)[1].dump().rfind(R"({"id":"qwen3-vl-2b-q8","name":"Qwen3-VL-2B-Instruct",)", 0),
            0u);
  EXPECT_EQ((*list)[1]["state"], "NotDownloaded");
  m.mark(ModelStatus::error("network error: x"));
  // A plain state is a JSON string, but an error is an object with the text under "Error", so a
  // reader of the list has to handle both shapes.
  EXPECT_EQ(m.invoke("list_local_models").value()[1]["state"].dump(),
            R"({"Error":"network error: x"})");
}

TEST(ModelCommands, DeletionRemovesTheFilesAndReleasesTheLoadedModel) {
  ModelApp m;
  // The built-in engine is listed in the catalogue but has no files to delete, and is answered
  // like an unknown model.
  EXPECT_EQ(m.reply_of("delete_local_model", {{"modelId", "ppocr-v6"}}), "!Model not found");

  const fs::path folder = m.state().models_dir / kQwen;
  fs::create_directories(folder);
  write_file(folder / "Qwen3-VL-2B-Instruct-Q8_0.gguf", "weights");
  m.mark(ModelStatus::downloaded());
  // Fills the slot and the settings directly, as if the model had been activated with escalation
  // on, without going through the commands under test.
  m.state().local_engine.with([](auto& slot) { slot = fake_engine(kQwen); });
  m.state().vlm_config.with([](VLMConfig& c) {
    c.active_local_model = kQwen;
    c.escalation_enabled = true;
  });
  // A run holding the engine keeps it.
  auto held_by_run = m.loaded();

  EXPECT_EQ(m.reply_of("delete_local_model", {{"modelId", kQwen}}), "null");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(model_status(m.state().models_dir, kQwen), ModelStatus::not_downloaded());
  EXPECT_EQ(m.loaded(), nullptr);
  // The slot is empty by now, yet the engine can still be used through the reference taken
  // earlier. Deletion drops the slot's share and does not destroy an engine in use.
  EXPECT_EQ(held_by_run->model_id(), kQwen);
  EXPECT_EQ(m.config().active_local_model, kQwen) << "the settings are not changed";
  EXPECT_TRUE(m.config().escalation_enabled);

  // Already gone: the state is reset all the same.
  m.mark(ModelStatus::error("x"));
  EXPECT_EQ(m.reply_of("delete_local_model", {{"modelId", kQwen}}), "null");
  EXPECT_EQ(model_status(m.state().models_dir, kQwen), ModelStatus::not_downloaded());
}

TEST(ModelCommands, DeletionIsRefusedWhileADownloadWritesTheFiles) {
  ModelApp m;
  fs::create_directories(m.state().models_dir / kQwen);
  m.mark(ModelStatus::downloading());
  m.state().local_engine.with([](auto& slot) { slot = fake_engine(kQwen); });
  // Takes the lock a running download would hold. It stays held until the end of the test through
  // this variable, so the deletion below meets it.
  auto download = lock_model_files(m.state().models_dir, kQwen);
  ASSERT_TRUE(download);
  EXPECT_EQ(m.reply_of("delete_local_model", {{"modelId", kQwen}}), std::string("!") + kModelBusy);
  EXPECT_TRUE(fs::exists(m.state().models_dir / kQwen));
  EXPECT_EQ(model_status(m.state().models_dir, kQwen), ModelStatus::downloading());
  // The refusal comes before anything is touched: files, recorded state and loaded engine are all
  // as before.
  EXPECT_NE(m.loaded(), nullptr);
}

// ---- download -----------------------------------------------------------------------------------

struct HubApp : ModelApp {
  FakeHub hub;
  // The two bodies differ in size and content, so a mix-up of the files shows in the bytes, in the
  // digests and in the progress numbers.
  std::string weights = std::string(200'000, 'w');
  std::string projector = std::string(90'000, 'p');
  ModelDescriptor model = *find_model_descriptor(kQwen);

  explicit HubApp(bool announce = true) {
    state().model_hub = hub.base() + "/";
    // The index ties the bodies to the catalogue: files[0] is the weights and files[1] the
    // projector. The tests below use the same positions.
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string& body = i == 0 ? weights : projector;
      hub.serve(model.files[i].repo, model.files[i].file_name,
                {body, HubFile::Mode::Normal, announce ? sha256_hex(body) : ""});
    }
  }
};

TEST(ModelCommands, DownloadFetchesTheModelFromTheConfiguredHubWithProgressEvents) {
  HubApp m;
  // The reply comes when the download has finished, not when it has begun, which is why the files
  // can be read on the next lines.
  EXPECT_EQ(m.reply_of("start_model_download", {{"modelId", kQwen}}), "null");
  EXPECT_EQ(read_file(join_model_path(m.state().models_dir, kQwen, m.model.files[0].file_name)),
            m.weights);
  EXPECT_EQ(read_file(join_model_path(m.state().models_dir, kQwen, m.model.files[1].file_name)),
            m.projector);
  EXPECT_EQ(m.invoke("list_local_models").value()[1]["state"], "Downloaded");

  const auto events = m.app.shell.events();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events)
    EXPECT_EQ(e.name, "local-model-progress");
  // The last event belongs to the second file, hence file_index 1 of total_files 2. The byte
  // counts are for that file alone: 90000 is the size of the projector, not the sum of 290000.
  EXPECT_EQ(events.back().payload, json::parse(R"({"model_id":"qwen3-vl-2b-q8","file_index":1,)"
                                               R"("total_files":2,"bytes_downloaded":90000,)"
                                               R"("bytes_total":90000})"));
  EXPECT_EQ(events.front().payload["file_index"], 0);
}

TEST(ModelCommands, DownloadRefusesUnknownModelsAndBadDigestFiles) {
  HubApp m(/*announce=*/false);
  EXPECT_EQ(m.reply_of("start_model_download", {{"modelId", "ppocr-v6"}}), "!Model not found");
  // No manifest means that the refusal came before any state was recorded.
  EXPECT_FALSE(fs::exists(m.state().models_dir / "manifest.json"));

  // A digest file that does not parse: nothing starts.
  m.state().model_digests_file = m.app.data_dir() / "digests.json";
  // "12" is far shorter than the 64 hex digits of a SHA-256, so the file is rejected as a whole
  // before the first request.
  write_file(m.state().model_digests_file,
             R"({"qwen3-vl-2b-q8": {"Qwen3-VL-2B-Instruct-Q8_0.gguf": "12"}})");
  auto bad = m.invoke("start_model_download", {{"modelId", kQwen}});
  ASSERT_FALSE(bad);
  // The message starts with the path of the digest file, so the user can tell which file to
  // correct.
  EXPECT_EQ(bad.error().rfind(m.state().model_digests_file.string() + ": ", 0), 0u) << bad.error();
  EXPECT_FALSE(fs::exists(m.state().models_dir / "manifest.json"));
  EXPECT_EQ(m.hub.gets(m.model.files[0].file_name), 0);

  // The configured digests are the ones compared (the hub announces none here).
  write_file(m.state().model_digests_file,
             fmt::format(R"({{"qwen3-vl-2b-q8": {{"Qwen3-VL-2B-Instruct-Q8_0.gguf": "{}",)"
                         R"( "mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf": "{}"}}}})",
                         sha256_hex(m.weights), std::string(64, 'c')));
  auto mismatch = m.invoke("start_model_download", {{"modelId", kQwen}});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(),
            "hash mismatch: expected " + std::string(64, 'c') + ", got " + sha256_hex(m.projector));
  // The text given in the reply is also stored as the model's state, so the list shows the same
  // reason later on.
  EXPECT_EQ(model_status(m.state().models_dir, kQwen), ModelStatus::error(mismatch.error()));

  // A missing digest file configures nothing, and without an announcement nothing is kept.
  m.state().model_digests_file = m.app.data_dir() / "absent.json";
  auto unverifiable = m.invoke("start_model_download", {{"modelId", kQwen}});
  ASSERT_FALSE(unverifiable);
  EXPECT_EQ(unverifiable.error().rfind("no SHA-256 digest for Qwen3-VL-2B-Instruct-Q8_0.gguf", 0),
            0u)
      << unverifiable.error();
}

// ---- activation and escalation ------------------------------------------------------------------

TEST(ModelActivation, ActivatesOnlyADownloadedModelThatLoads) {
  ModelApp m;
  EXPECT_EQ(m.reply_of("activate_local_model", {{"modelId", "other"}}), "!Model not found");
  m.mark(ModelStatus::error("network error: x"));
  EXPECT_EQ(m.reply_of("activate_local_model", {{"modelId", kQwen}}), "!Model not downloaded");
  // Both refusals happen before the loader is called, so an unknown or missing model costs no
  // load.
  EXPECT_EQ(m.loads.calls, 0);

  m.mark(ModelStatus::downloaded());
  m.loads.failure = "model load: out of memory";
  EXPECT_EQ(m.reply_of("activate_local_model", {{"modelId", kQwen}}),
            "!Failed to load model into memory: model load: out of memory");
  // A failed load leaves no trace: no active model in memory and no settings file on disk.
  EXPECT_FALSE(m.config().active_local_model);
  EXPECT_FALSE(fs::exists(m.state().vlm_config_path));

  m.loads.failure.reset();
  EXPECT_EQ(m.reply_of("activate_local_model", {{"modelId", kQwen}}), "null");
  ASSERT_NE(m.loaded(), nullptr);
  EXPECT_EQ(m.loaded()->model_id(), kQwen);
  EXPECT_EQ(m.saved(), config_text(kQwen, false));
  EXPECT_EQ(m.reply_of("get_active_local_model_id"), "\"qwen3-vl-2b-q8\"");

  // While it is the active model, escalation only changes the flag.
  const auto engine = m.loaded();
  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", true}}), "null");
  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", false}}), "null");
  EXPECT_EQ(m.loaded(), engine);
  // One failed and one successful activation make two calls; the two escalation changes add none.
  EXPECT_EQ(m.loads.calls, 2);

  // Back to the built-in engine: released and recorded.
  EXPECT_EQ(m.reply_of("activate_local_model", {{"modelId", "ppocr-v6"}}), "null");
  // The built-in engine does not use the slot, so activating it empties the slot and records its
  // id in the settings.
  EXPECT_EQ(m.loaded(), nullptr);
  EXPECT_EQ(m.saved(), config_text("ppocr-v6", false));
  EXPECT_EQ(m.reply_of("get_active_local_model_id"), "\"ppocr-v6\"");

  // Deactivating with nothing loaded still records none.
  EXPECT_EQ(m.reply_of("deactivate_local_model"), "null");
  // Deactivating writes null rather than the id of the built-in engine, so the file tells "nothing
  // chosen" from "built-in chosen".
  EXPECT_EQ(m.saved(), config_text(nullptr, false));
}

// The page starts a run only on true; the built-in engine is always there to read with.
TEST(ModelActivation, OnlyALoadedModelIsTheActiveOneAndTheBuiltInEngineIsAlwaysThere) {
  ModelApp m;
  EXPECT_EQ(m.reply_of("is_local_model_active"), "true");
  // Names the model in the settings while the slot stays empty, as after a start at which the load
  // failed. The answer has to follow the slot and fall back to the built-in engine.
  m.state().vlm_config.with([](VLMConfig& c) { c.active_local_model = kQwen; });
  EXPECT_EQ(m.reply_of("get_active_local_model_id"), "\"ppocr-v6\"");
  EXPECT_EQ(m.reply_of("is_local_model_active"), "true");
}

TEST(ModelActivation, EscalationLoadsAndReleasesTheModel) {
  ModelApp m;
  // Not downloaded yet: the flag is kept, nothing loads.
  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", true}}), "null");
  // The wish is kept and saved although there is nothing to load yet. The start-up code can act on
  // it once the model has been downloaded.
  EXPECT_TRUE(m.config().escalation_enabled);
  EXPECT_EQ(m.saved(), config_text(nullptr, true));
  EXPECT_EQ(m.loads.calls, 0);
  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", false}}), "null");

  m.mark(ModelStatus::downloaded());
  m.loads.failure = "broken file";
  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", true}}),
            "!Failed to load model into memory: broken file");
  // Unlike a model that is not downloaded, a model that fails to load refuses the change, and the
  // flag stays false in memory and on disk.
  EXPECT_FALSE(m.config().escalation_enabled) << "a failed load changes nothing";
  EXPECT_EQ(m.saved(), config_text(nullptr, false));

  m.loads.failure.reset();
  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", true}}), "null");
  ASSERT_NE(m.loaded(), nullptr);
  // The engine is in the slot for escalation only. The active id depends on the settings too, and
  // these name no active model, so the built-in engine is reported.
  EXPECT_EQ(m.reply_of("get_active_local_model_id"), "\"ppocr-v6\"") << "escalation is not active";
  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", true}}), "null");
  EXPECT_EQ(m.loads.calls, 2) << "a loaded model is not loaded again";
  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", false}}), "null");
  // No setting names the model as active, so switching escalation off leaves the engine without a
  // use and it is released. In the activation test above the same command had to keep it.
  EXPECT_EQ(m.loaded(), nullptr);
  EXPECT_EQ(m.reply_of("get_escalation_enabled"), "false");
}

TEST(ModelActivation, SettingsThatCannotBeSavedAreReportedAndChangeNothing) {
  ModelApp m;
  m.mark(ModelStatus::downloaded());
  // Makes saving fail without touching permissions: a regular file cannot take the place of a
  // folder.
  fs::create_directories(m.state().vlm_config_path);  // a folder where the file belongs
  const std::string refused = "!無法儲存本地模型設定：";

  ::testing::internal::CaptureStderr();
  // Only the beginning is compared, because the rest is the reason given by the system.
  EXPECT_EQ(m.reply_of("activate_local_model", {{"modelId", kQwen}}).rfind(refused, 0), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("failed to persist active local model: "), std::string::npos) << log;
  // The model had loaded before the save failed, so the command must let go of it again. Otherwise
  // the slot would hold an engine that the settings do not mention.
  EXPECT_EQ(m.loaded(), nullptr);
  EXPECT_FALSE(m.config().active_local_model);

  EXPECT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", true}}).rfind(refused, 0), 0u);
  EXPECT_FALSE(m.config().escalation_enabled);
  EXPECT_EQ(m.loaded(), nullptr);

  // Deactivation is tested from the opposite state, with a model loaded and active. It is set
  // directly because activating through the command cannot save here.
  m.state().local_engine.with([](auto& slot) { slot = fake_engine(kQwen); });
  m.state().vlm_config.with([](VLMConfig& c) { c.active_local_model = kQwen; });
  EXPECT_EQ(m.reply_of("deactivate_local_model").rfind(refused, 0), 0u);
  // The engine may be released only once the settings are saved, so after the failed save it is
  // still there and still the active one.
  EXPECT_NE(m.loaded(), nullptr);
  EXPECT_EQ(m.config().active_local_model, kQwen);
}

// Tells whether nobody holds the mutex at this moment. The attempt runs on a thread of its own
// because try_lock on a std::mutex is undefined when the calling thread already owns it, which is
// just the case to be detected.
bool free_now(std::mutex& mutex) {
  return std::async(std::launch::async,
                    [&mutex] {
                      if (!mutex.try_lock()) return false;
                      mutex.unlock();
                      return true;
                    })
      .get();
}

TEST(ModelActivation, ModelsLoadWithNoLockHeld) {
  ModelApp m;
  m.mark(ModelStatus::downloaded());
  std::vector<bool> free;
  // Runs inside the loader, thus in the middle of the command. Loading can take long, and a lock
  // held here would block other commands for all that time.
  m.loads.during_load = [&] {
    free.push_back(free_now(m.state().local_engine.mutex) && free_now(m.state().vlm_config.mutex));
  };
  ASSERT_EQ(m.reply_of("activate_local_model", {{"modelId", kQwen}}), "null");
  // Empties the slot, so that the escalation command below has to load the model again instead of
  // reusing it.
  ASSERT_EQ(m.reply_of("deactivate_local_model"), "null");
  ASSERT_EQ(m.reply_of("set_escalation_enabled", {{"enabled", true}}), "null");
  // Two entries, one for the activation and one for the escalation. The length matters as much as
  // the values: a load that did not happen would leave the hook unused.
  EXPECT_EQ(free, (std::vector<bool>{true, true}));
}

// The test holds local_engine, as another command would, while activation waits for it; then it
// takes vlm_config too. An activation that held vlm_config while waiting for local_engine would
// deadlock here: the time-outs catch it.
TEST(ModelActivation, LocalEngineIsTakenBeforeVlmConfig) {
  ModelApp m;
  m.mark(ModelStatus::downloaded());
  std::promise<void> loading;
  // Signals that the command has reached the loader, which it does without needing a lock. The
  // promise can be set once, so the command may load only one time.
  m.loads.during_load = [&] { loading.set_value(); };

  // Locked before the command starts, so the command is certain to find local_engine taken when it
  // wants to store the engine.
  std::unique_lock engine_lock(m.state().local_engine.mutex);
  // Needs a thread of its own, because the command blocks until this test releases local_engine.
  auto reply = std::async(std::launch::async, [&] {
    return m.reply_of("activate_local_model", {{"modelId", kQwen}});
  });
  ASSERT_EQ(loading.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Give the command time to reach its locks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool took_config = false;
  // Tries for up to three seconds in steps of ten milliseconds. Using try_lock lets a wrong lock
  // order end as a failed check instead of a test that hangs.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (m.state().vlm_config.mutex.try_lock()) {
      took_config = true;
      // Released at once, since the waiting command needs this mutex to finish.
      m.state().vlm_config.mutex.unlock();
      break;
    }
  }
  // Has to come before waiting for the reply; the command cannot finish while this lock is held.
  engine_lock.unlock();
  EXPECT_TRUE(took_config) << "vlm_config was held while waiting for local_engine";
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reply.get(), "null");
}

// The real loader: a model recorded as downloaded, its files under the catalogue's names.
TEST(ModelActivation, ADownloadedModelLoadsThroughTheEngine) {
  TestApp app;
  auto& state = *app.state();
  // Swaps in the real loader, so this test covers what the fake one skips: finding the files by
  // their catalogue names and opening them.
  state.load_engine = load_local_engine;
  const auto model = *find_model_descriptor(kQwen);
  fs::create_directories(state.models_dir / kQwen);
  fs::copy_file(testing::tiny_vlm_model("chat"),
                join_model_path(state.models_dir, kQwen, model.files[0].file_name));
  fs::copy_file(testing::tiny_vlm_projector("chat"),
                join_model_path(state.models_dir, kQwen, model.files[1].file_name));
  // Both files are in place, yet activation is refused. The recorded state decides, not the
  // presence of the files, since a folder may also hold an unfinished download.
  auto refused = app.invoke("activate_local_model", {{"modelId", kQwen}}).reply;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Model not downloaded");

  ASSERT_TRUE(set_model_status(state.models_dir, kQwen, ModelStatus::downloaded()));
  auto activated = app.invoke("activate_local_model", {{"modelId", kQwen}}).reply;
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_EQ(app.invoke("get_active_local_model_id").reply->dump(), "\"qwen3-vl-2b-q8\"");
  auto loaded = state.local_engine.with([](const auto& slot) { return slot; });
  ASSERT_NE(loaded, nullptr);
  // Both parts must be loaded, the model itself and the mtmd context made from the projector. The
  // fake engines used elsewhere have neither.
  EXPECT_NE(loaded->model, nullptr);
  EXPECT_NE(loaded->mtmd, nullptr);
}

// ---- start-up -----------------------------------------------------------------------------------

TEST(ModelStartUp, LoadsTheActiveModelOrElseTheEscalationModel) {
  // calls against failures shows which path ran: one failure and two calls mean that the second
  // attempt loaded the model, one failure and one call that no second attempt was made.
  struct Case {
    const char* label;
    std::optional<std::string> active;
    bool escalation;
    bool downloaded;
    int failures;  // loads that fail before one succeeds
    int calls;
    const char* line;  // the start-up line, or nullptr when nothing loads
  } cases[] = {
      {"active model", kQwen, false, true, 0, 1, "auto-loaded local model: qwen3-vl-2b-q8"},
      {"active fails, escalation tried", kQwen, true, true, 1, 2,
       "auto-loaded escalation model: qwen3-vl-2b-q8"},
      {"active fails, no escalation", kQwen, false, true, 1, 1, nullptr},
      {"built-in with escalation", "ppocr-v6", true, true, 0, 1,
       "auto-loaded escalation model: qwen3-vl-2b-q8"},
      {"escalation, not downloaded", std::nullopt, true, false, 0, 0, nullptr},
      {"nothing configured", std::nullopt, false, true, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path data = tmp.path() / "com.qjvocr.desktop";
    fs::create_directories(data);
    // Has to be written before prepare_app_state, which reads the settings while it builds the
    // state.
    write_file(data / "vlm_config.json",
               config_text(c.active ? c.active->c_str() : nullptr, c.escalation));
    if (c.downloaded) {
      ASSERT_TRUE(set_model_status(data / "local_models", kQwen, ModelStatus::downloaded()));
    }
    FakeLoader loads;
    int failures_left = c.failures;
    loads.during_load = [&] {
      // Sets the outcome of the current call and counts down. With failures at 1 the first load
      // sees 1 > 0 and fails with "gone"; the second sees 0 and succeeds.
      loads.failure = failures_left-- > 0 ? std::optional<std::string>("gone") : std::nullopt;
    };
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call only, so the text compared below comes from
    // start-up alone.
    auto state = prepare_app_state(data, std::nullopt, loads.loader());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(loads.calls, c.calls);
    // A start-up line is expected exactly when an engine ended up in the slot. A failed load does
    // not fail the start: the state is valid in all the cases.
    EXPECT_EQ((*state)->local_engine.value != nullptr, c.line != nullptr);
    // The whole output is compared, so a failed load must not write a line of its own, and a case
    // without an engine must stay silent.
    EXPECT_EQ(log, c.line ? std::string(c.line) + "\n" : "");
  }
}

TEST(ModelStartUp, InterruptedDownloadsAreReset) {
  TempDir tmp;
  const fs::path data = tmp.path() / "com.qjvocr.desktop";
  fs::create_directories(data / "local_models");
  // A manifest as left by a process that ended during a download, with a second entry whose error
  // is an ordinary final state.
  write_file(data / "local_models" / "manifest.json",
             R"({"models": {"qwen3-vl-2b-q8": "Downloading", "x": {"Error": "e"}}})");
  ASSERT_TRUE(prepare_app_state(data).ok());
  // Nothing can still be downloading at start-up, so the state goes back to not downloaded and the
  // model can be fetched again. The recorded error is kept, because it tells the user what
  // happened.
  EXPECT_EQ(model_status(data / "local_models", kQwen), ModelStatus::not_downloaded());
  EXPECT_EQ(model_status(data / "local_models", "x"), ModelStatus::error("e"));
}

}  // namespace
}  // namespace qjv
