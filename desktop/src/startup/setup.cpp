/*
 * Finds the data folder, tidies what an earlier process left in it and builds the AppState the
 * application works on. setup_app drives the sequence: it resolves the folder, prepares the state,
 * applies the environment overrides, hooks up the repair messages, registers the state and then
 * starts the LAN server if that is enabled. prepare_app_state hands its errors back as values, and
 * setup_app turns them into a printed line and exit code 101. Problems with caches, the local
 * model or the LAN server do not stop the start.
 */
#include "startup/setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "app/app_config.hpp"
#include "auth/pin.hpp"
#include "lan_server/lan_config.hpp"
#include "lan_server/server.hpp"
#include "lan_server/webhook.hpp"
#include "prefs/prefs.hpp"
#include "processing/run_environment.hpp"
#include "processing/start.hpp"
#include "qjv/local_model.hpp"
#include "qjv/project.hpp"
#include "vlm/local_engine.hpp"
#include "vlm/vlm_config.hpp"

namespace qjv {

namespace fs = std::filesystem;

Result<fs::path> resolve_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over, and the search goes on with HOME.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / app_config::kIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    // Without a usable HOME the user's entry in the password database decides. pw_dir points into
    // storage owned by the C library, so it is copied into a path before any other lookup.
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || !*home) return fail("failed to get app data dir");
  return fs::path(home) / ".local" / "share" / app_config::kIdentifier;
}

namespace {

// A model that fails to load at start-up is not reported: the application starts without it.
std::shared_ptr<VlmEngine> auto_load_local_model(const fs::path& models_dir,
                                                 const VLMConfig& config,
                                                 const LocalEngineLoader& loader) {
  const auto& active = config.active_local_model;
  // The built-in engine is not fetched through the loader; choosing it goes straight on to the
  // escalation check, as does a configured model that fails to load.
  if (active && *active != kBuiltinEngineId) {
    // Two tests: the loader can fail, or succeed with a null engine, and both count as not loaded.
    if (auto engine = loader(models_dir, *active); engine && *engine) {
      std::fprintf(stderr, "auto-loaded local model: %s\n", active->c_str());
      return *engine;
    }
  }
  // Reached only when no engine was returned above, so at most one model is loaded at start-up.
  // The status check keeps the loader away from a model that is not fully downloaded.
  if (config.escalation_enabled &&
      model_status(models_dir, kEscalationModelId) == ModelStatus::downloaded()) {
    if (auto engine = loader(models_dir, kEscalationModelId); engine && *engine) {
      std::fprintf(stderr, "auto-loaded escalation model: %s\n", kEscalationModelId);
      return *engine;
    }
  }
  return nullptr;
}

}  // namespace

Result<std::shared_ptr<AppState>> prepare_app_state(
    const fs::path& data_dir, std::optional<std::string_view> scramble_key_setting,
    const LocalEngineLoader& loader) {
  auto scramble_key = scramble_key_from_setting(scramble_key_setting);
  if (!scramble_key) return fail(scramble_key.error());

  std::error_code ec;
  // A missing cache is no error for remove_all, and a failed removal is ignored, since ec is
  // overwritten by the next call that takes it.
  for (const char* cache : {"WebKit", "Cache", "CacheStorage"}) {
    fs::remove_all(data_dir / cache, ec);
  }

  const fs::path projects = data_dir / "projects";
  // This creates data_dir as well when it is missing, so it has to come before the permissions are
  // set.
  fs::create_directories(projects, ec);
  if (ec || !fs::is_directory(projects)) return fail("failed to create projects dir");
  // Applied on every start, so folders that already existed with wider access are narrowed to the
  // owner too. A failure here is not fatal.
  fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  fs::permissions(projects, fs::perms::owner_all, fs::perm_options::replace, ec);
  // What a kill left half done: this process alone uses the folder now (run_app holds its lock).
  const RecoveryReport recovered = recover_projects(projects, *scramble_key);
  if (recovered != RecoveryReport{}) {
    std::fprintf(stderr,
                 "recovered after an abrupt end: %zu images finished, %zu files, %zu deleted and "
                 "%zu empty projects removed\n",
                 recovered.finished_images, recovered.removed_files,
                 recovered.removed_deleted_projects, recovered.removed_empty_projects);
  }
  const std::size_t exports = remove_unfinished_exports(data_dir / kExportNotesFolder);
  const std::size_t settings = remove_unfinished_private_writes(data_dir);
  if (exports + settings > 0) {
    std::fprintf(stderr, "removed after an abrupt end: %zu unfinished exports, %zu settings\n",
                 exports, settings);
  }

  const fs::path vlm_config_path = data_dir / "vlm_config.json";
  VLMConfig config = load_vlm_config(vlm_config_path);
  const bool pin_set = is_pin_set(vlm_config_path);

  const fs::path models = data_dir / "local_models";
  ec.clear();
  fs::create_directories(models, ec);
  if (ec || !fs::is_directory(models)) return fail("failed to create models dir");
  // Runs before auto_load_local_model, so the model status read there is the one after the reset.
  reset_interrupted_downloads(models);

  // config is still needed here; the next statement moves it into the state.
  auto engine = auto_load_local_model(models, config, loader);
  auto state = std::make_shared<AppState>(projects, vlm_config_path, models, std::move(config),
                                          std::move(engine), !pin_set, *scramble_key);
  state->load_engine = loader;
  load_pin_lockout(*state);
  // Captures nothing: the handle, summary and options arrive with each call. The webhook goes out
  // before a follow-up run for uploads is started, and that run gets the options of the finished
  // one.
  state->on_batch_finished = [](const AppHandle& app, const std::string& project_id,
                                const RunSummary& summary, const StartOptions& options) {
    send_completion_webhook(app, project_id, summary);
    start_run_for_uploads(app, project_id, options);
  };
  return state;
}

void report_table_repairs(AppState& state, Shell& shell) {
  // The callback keeps a reference to the shell, so the shell must outlive the store's use of it.
  // In run_app it does, as the process ends through _Exit without destroying either.
  state.store->on_table_repaired([&shell](const TableRepair& repair) {
    std::fprintf(stderr,
                 "table of project %s rebuilt: %zu records kept, %zu from the previous save, "
                 "damaged file kept as %s\n",
                 repair.project_id.c_str(), repair.from_table, repair.from_previous,
                 repair.set_aside.empty() ? "(none, it was missing)" : repair.set_aside.c_str());
    // The box only informs, so its answer is dropped.
    shell.message_dialog(
        {"資料表已修復", table_repair_message(repair), MessageKind::Warning, false}, [](bool) {});
  });
}

void setup_app(const AppHandle& app) {
  // _Exit skips destructors and exit handlers and does not flush streams, hence the explicit
  // flush.
  auto fatal = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  };
  auto data_dir = resolve_data_dir();
  if (!data_dir) fatal(data_dir.error());
  std::optional<std::string_view> scramble_setting;
  // The view points into the environment, so the variable must not be changed while
  // prepare_app_state reads it.
  if (const char* v = std::getenv(std::string(SCRAMBLE_KEY_ENV).c_str())) scramble_setting = v;
  auto state = prepare_app_state(*data_dir, scramble_setting);
  if (!state) fatal(state.error());
  // Test runs keep the LAN server on the loopback address.
  if (const char* listen = std::getenv("QJV_LAN_LISTEN_ADDRESS")) {
    (*state)->lan_listen_address = listen;
  }
  // An empty value counts as unset and leaves the state's own model_hub in place.
  if (const char* hub = std::getenv("QJV_MODEL_HUB"); hub && *hub) (*state)->model_hub = hub;
  if (auto resources = resolve_resource_dir()) {
    (*state)->model_digests_file = *resources / app_config::kModelDigestsFile;
  }
  // Hooked up before the state is registered, so commands and the LAN server cannot reach a store
  // whose repairs go unreported.
  report_table_repairs(**state, app.shell);
  app.registry.register_state(*state);

  const LanConfig lan = load_lan_config(*data_dir);
  if (lan.enabled) {
    // restart_lan_server receives only the handle and the settings, so the state is registered
    // first. A failure is printed and the window still opens.
    if (auto started = restart_lan_server(app, lan); !started) {
      std::fprintf(stderr, "[lan_server] failed to auto-start on launch: %s\n",
                   started.error().c_str());
    }
  }
}

}  // namespace qjv
