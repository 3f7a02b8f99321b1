/*
 * Turns a start request into a running batch in three stages: checks that change nothing, a claim
 * on the project's status entry, and the choice and loading of engines, after which the job is
 * moved into the batch runner. The claim comes before the loading so that a second start is
 * refused meanwhile, and a failed load undoes it. The other two entry points fetch the registered
 * state and go through the same function.
 */
#include "processing/start.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "processing/local_engine_bridge.hpp"
#include "processing/pending_images.hpp"
#include "qjv/project.hpp"
#include "vlm/text_lines.hpp"

namespace qjv {

namespace {

// The environment overrides the stored setting only for the two names tested here; another value
// falls through to the setting, as if the variable were unset.
bool local_model_wanted(const RunEnvironment& env, AppState& state) {
  if (env.engine) {
    if (*env.engine == "qwen") return true;
    if (*env.engine == "ppocr") return false;
  }
  return state.vlm_config.with([](const VLMConfig& c) {
    return c.active_local_model.has_value() && *c.active_local_model != kBuiltinEngineId;
  });
}

// Locates and loads the text models; the error is the command's text.
Result<std::shared_ptr<RecognitionEngine>> load_text_models(const RunEnvironment& env,
                                                            const StartOptions& options) {
  auto folder = text_model_folder(env.text, env.resource_dir);
  if (!folder) return fail(folder.error());
  if (options.load_text_engine) return options.load_text_engine(folder.value(), env.text);
  auto engine = load_ppocr_engine(folder.value(), env.text);
  if (!engine) return fail(std::move(engine).error());
  return std::shared_ptr<RecognitionEngine>(std::move(engine).value());
}

}  // namespace

Result<std::uint64_t> start_processing(const AppHandle& app, AppState& state,
                                       const std::string& project_id, const StartOptions& options) {
  if (!state.unlocked.load()) return fail("locked");
  if (!is_valid_project_id(project_id)) return fail("Invalid project ID");
  std::error_code ec;
  if (!std::filesystem::is_directory(state.store->project_dir(project_id), ec)) {
    return fail("Project not found");
  }
  auto pending = pending_images(*state.store, project_id);
  // Returns before the status map is touched, so the figures of an earlier run stay visible.
  if (pending.empty()) return std::uint64_t{0};
  const std::uint64_t total = pending.size();

  // Check and mark under one hold, so only one of two concurrent starts passes.
  std::optional<ProjectStatus> before;
  bool refused = false;
  state.project_status.with([&](auto& map) {
    auto it = map.find(project_id);
    if (it != map.end()) {
      if (it->second.status == "processing") {
        refused = true;
        return;
      }
      before = it->second;
    }
    map[project_id] = ProjectStatus{"processing", total, 0, 0, 0, 0};
  });
  if (refused) return fail(kAlreadyRunning);
  // Puts back the entry as it was before the claim, or removes it if there was none. Without this
  // a failed load would leave "processing" behind and later starts would be refused.
  auto restore = [&] {
    state.project_status.with([&](auto& map) {
      if (before) {
        map[project_id] = *before;
      } else {
        map.erase(project_id);
      }
    });
  };

  const RunEnvironment& env = options.env ? *options.env : init_run_environment();
  const bool wanted = local_model_wanted(env, state);
  // Copies the pointer out, so the engine's lock is not held while models load and the engine
  // outlives a swap in the shared state.
  const auto loaded = state.local_engine.with([](const auto& engine) { return engine; });

  ProcessingJob job;
  job.app = &app;
  job.store = state.store;
  job.project_id = project_id;
  job.pending = std::move(pending);
  job.total = total;
  job.recognition_slot_count = 1;
  job.read_name_crop = [](const std::filesystem::path& crop) { return tesseract_read_lines(crop); };
  job.options = options;
  auto local = loaded ? local_recognition_engine(loaded) : nullptr;
  // A wanted and loaded local model runs alone, and the text models are not loaded. If it is
  // wanted but not loaded, the text models run without escalation. If it is not wanted, they run
  // first and the local engine, when there is one, becomes the escalation.
  if (wanted && local) {
    job.primary = std::move(local);
  } else {
    auto text = load_text_models(env, options);
    if (!text) {
      restore();
      return fail(std::move(text).error());
    }
    job.primary = std::move(text).value();
    if (!wanted) job.escalation = std::move(local);
  }
  run_project_batch(std::move(job));
  return total;
}

Result<std::uint64_t> schedule_project_processing(const AppHandle& app,
                                                  const std::string& project_id,
                                                  const StartOptions& options) {
  auto state = app.registry.get();
  if (!state) return fail("application state is not available");
  return start_processing(app, *state, std::string(project_id), options);
}

void start_run_for_uploads(const AppHandle& app, const std::string& project_id,
                           const StartOptions& options) {
  auto state = app.registry.get();
  if (!state) return;
  // Tests and clears the mark in one step, under the status lock first and the rerun lock second.
  // The reinsertion below nests them the same way; the opposite order in one place could deadlock.
  const bool pending = state->project_status.with([&](auto&) {
    return state->rerun_pending.with([&](auto& ids) { return ids.erase(project_id) > 0; });
  });
  if (!pending) return;
  auto again = start_processing(app, *state, project_id, options);
  if (!again) {
    std::fputs(
        fmt::format("[lan_server] rerun trigger failed for {}: {}\n", project_id, again.error())
            .c_str(),
        stderr);
    state->project_status.with(
        [&](auto&) { state->rerun_pending.with([&](auto& ids) { ids.insert(project_id); }); });
  }
}

}  // namespace qjv
