#include "commands/model_commands.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "qjv/local_model.hpp"
#include "vlm/vlm_config.hpp"

namespace qjv {

namespace {

// Shown to the operator when vlm_config.json cannot be written.
constexpr const char* kSettingsNotSaved = "無法儲存本地模型設定：{}";

nlohmann::ordered_json null_reply() {
  return nlohmann::ordered_json(nullptr);
}

bool names_local_model(const std::optional<std::string>& id) {
  return id.has_value() && *id != kBuiltinEngineId;
}

// Saves the settings with `change` applied, then applies it in memory; on a failed write nothing
// changes. `what` names the setting in the log line.
template <typename Change>
Status<> update_vlm_config(AppState& state, const char* what, Change change) {
  VLMConfig copy = state.vlm_config.with([](const VLMConfig& c) { return c; });
  change(copy);
  if (auto saved = save_vlm_config(state.vlm_config_path, copy); !saved) {
    std::fprintf(stderr, "failed to persist %s: %s\n", what, saved.error().c_str());
    return fail(fmt::format(kSettingsNotSaved, saved.error()));
  }
  state.vlm_config.with(change);
  return ok();
}

Status<> persist_active_model(AppState& state, std::optional<std::string> id) {
  return update_vlm_config(state, "active local model",
                           [&id](VLMConfig& c) { c.active_local_model = id; });
}

Result<std::shared_ptr<VlmEngine>> load_model(AppState& state, const std::string& id) {
  auto loaded = state.load_engine(state.models_dir, id);
  if (!loaded) return fail(fmt::format("{}: {}", kModelLoadFailed, loaded.error()));
  if (!*loaded) return fail(kModelLoadFailed);
  return std::move(loaded).value();
}

// The descriptor with the configured digests; a missing digest file configures none.
Result<ModelDescriptor> configured_model(const AppState& state, ModelDescriptor model) {
  if (state.model_digests_file.empty()) return model;
  std::ifstream in(state.model_digests_file, std::ios::binary);
  if (!in) return model;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return fail(fmt::format("cannot read {}", state.model_digests_file.string()));
  }
  auto configured = with_configured_digests(std::move(model), text.str());
  if (!configured) {
    return fail(fmt::format("{}: {}", state.model_digests_file.string(), configured.error()));
  }
  return configured;
}

}  // namespace

CommandReply list_local_models(const CommandContext& ctx) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : local_model_catalog(ctx.state->models_dir))
    list.push_back(to_json(entry));
  return list;
}

CommandReply delete_local_model(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  const auto& id = ctx.args.text("modelId");
  if (!find_model_descriptor(id)) return fail(kModelNotFound);
  // A running download of the model would write into the folder being removed and then record
  // the model as downloaded.
  auto files = lock_model_files(state.models_dir, id);
  if (!files) return fail(std::move(files).error());
  // A run in progress keeps its own reference; the model is freed when that ends.
  auto released = state.local_engine.with([](auto& slot) { return std::exchange(slot, nullptr); });
  released.reset();
  std::error_code ec;
  std::filesystem::remove_all(state.models_dir / id, ec);
  if (ec) return fail(ec.message());
  if (auto marked = set_model_status(state.models_dir, id, ModelStatus::not_downloaded());
      !marked) {
    return fail(std::move(marked).error());
  }
  return null_reply();
}

CommandReply start_model_download(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  auto model = find_model_descriptor(ctx.args.text("modelId"));
  if (!model) return fail(kModelNotFound);
  auto configured = configured_model(state, std::move(*model));
  if (!configured) return fail(std::move(configured).error());
  Shell& shell = ctx.app.shell;
  DownloadSettings settings{state.model_hub};
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  settings.cancel = cancel.get();
  // A second download of the model is refused by its file lock; only the first one's switch
  // stays registered.
  const bool registered = state.model_downloads.with(
      [&](auto& map) { return map.emplace(configured->id, cancel).second; });
  auto done =
      download_model(state.models_dir, *configured, settings, [&shell](const ModelProgress& p) {
        shell.emit_event(kLocalModelProgressEvent, {{"model_id", p.model_id},
                                                    {"file_index", p.file_index},
                                                    {"total_files", p.total_files},
                                                    {"bytes_downloaded", p.bytes_downloaded},
                                                    {"bytes_total", p.bytes_total}});
      });
  if (registered) state.model_downloads.with([&](auto& map) { map.erase(configured->id); });
  if (!done) return fail(std::move(done).error());
  return null_reply();
}

CommandReply cancel_model_download(const CommandContext& ctx) {
  const auto& id = ctx.args.text("modelId");
  const bool running = ctx.state->model_downloads.with([&](auto& map) {
    const auto it = map.find(id);
    if (it == map.end()) return false;
    it->second->store(true);
    return true;
  });
  return nlohmann::ordered_json(running);
}

CommandReply activate_local_model(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  const auto& id = ctx.args.text("modelId");
  std::shared_ptr<VlmEngine> fresh;
  if (id != kBuiltinEngineId) {
    if (!find_model_descriptor(id)) return fail(kModelNotFound);
    if (model_status(state.models_dir, id) != ModelStatus::downloaded()) {
      return fail(kModelNotDownloaded);
    }
    // Loading takes seconds: no lock is held meanwhile.
    auto loaded = load_model(state, id);
    if (!loaded) return fail(std::move(loaded).error());
    fresh = std::move(loaded).value();
  }
  // local_engine before vlm_config. The engine that leaves the slot (or a fresh one that is not
  // kept) is freed after the lock is released.
  Status<> persisted = ok();
  state.local_engine.with([&](std::shared_ptr<VlmEngine>& slot) {
    persisted = persist_active_model(state, id);
    if (persisted) std::swap(slot, fresh);
  });
  fresh.reset();
  if (!persisted) return fail(std::move(persisted).error());
  return null_reply();
}

CommandReply deactivate_local_model(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  std::shared_ptr<VlmEngine> released;
  Status<> persisted = ok();
  state.local_engine.with([&](std::shared_ptr<VlmEngine>& slot) {
    persisted = persist_active_model(state, std::nullopt);
    if (persisted) released = std::exchange(slot, nullptr);
  });
  released.reset();
  if (!persisted) return fail(std::move(persisted).error());
  return null_reply();
}

CommandReply set_escalation_enabled(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  const bool enabled = ctx.args.boolean("enabled");
  // The active model's engine stays loaded either way.
  const bool local_primary = state.vlm_config.with(
      [](const VLMConfig& c) { return names_local_model(c.active_local_model); });
  std::shared_ptr<VlmEngine> fresh;
  if (enabled && !local_primary) {
    const bool loaded = state.local_engine.with([](const auto& slot) { return slot != nullptr; });
    // Not downloaded yet: the flag is kept and the model loads at the next start-up after the
    // download, or on the next call.
    if (!loaded &&
        model_status(state.models_dir, kEscalationModelId) == ModelStatus::downloaded()) {
      auto engine = load_model(state, kEscalationModelId);
      if (!engine) return fail(std::move(engine).error());
      fresh = std::move(engine).value();
    }
  }
  if (auto saved = update_vlm_config(state, "escalation_enabled",
                                     [enabled](VLMConfig& c) { c.escalation_enabled = enabled; });
      !saved) {
    return fail(std::move(saved).error());
  }
  if (!local_primary) {
    std::shared_ptr<VlmEngine> released;
    state.local_engine.with([&](std::shared_ptr<VlmEngine>& slot) {
      if (!enabled) {
        released = std::exchange(slot, nullptr);
      } else if (!slot) {
        slot = std::move(fresh);
      }
    });
  }
  return null_reply();
}

CommandReply get_active_local_model_id(const CommandContext& ctx) {
  AppState& state = *ctx.state;
  const bool loaded = state.local_engine.with([](const auto& slot) { return slot != nullptr; });
  auto active = state.vlm_config.with([](const VLMConfig& c) { return c.active_local_model; });
  if (loaded && names_local_model(active)) return nlohmann::ordered_json(*active);
  return nlohmann::ordered_json(kBuiltinEngineId);
}

CommandReply is_local_model_active(const CommandContext&) {
  // The built-in engine is one of the local models and is always there to read with; the page
  // refuses to start a run on false.
  return nlohmann::ordered_json(true);
}

}  // namespace qjv
