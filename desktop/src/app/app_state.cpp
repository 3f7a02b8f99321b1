#include "app/app_state.hpp"

namespace qjv {

AppState::AppState(std::filesystem::path projects, std::filesystem::path vlm_config_file,
                   std::filesystem::path models, VLMConfig config,
                   std::shared_ptr<VlmEngine> engine, bool initially_unlocked,
                   const ScrambleKey& scramble_key)
    : store(std::make_shared<ProjectStore>(std::move(projects), scramble_key)),
      vlm_config_path(std::move(vlm_config_file)),
      models_dir(std::move(models)),
      vlm_config(std::move(config)),
      local_engine(std::move(engine)),
      unlocked(initially_unlocked) {}

std::filesystem::path AppState::data_file(std::string_view name) const {
  std::filesystem::path p = vlm_config_path;
  p.replace_filename(std::filesystem::path(std::string(name)));
  return p;
}

Guarded<PinLockout>& pin_lockout() {
  static Guarded<PinLockout> instance;
  return instance;
}

bool StateRegistry::register_state(std::shared_ptr<AppState> state) {
  std::lock_guard guard(mutex_);
  if (state_ || !state) return false;
  state_ = std::move(state);
  return true;
}

std::shared_ptr<AppState> StateRegistry::get() const {
  std::lock_guard guard(mutex_);
  return state_;
}

}  // namespace qjv
