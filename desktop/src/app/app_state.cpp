#include "app/app_state.hpp"

namespace qjv {

AppState::AppState(std::filesystem::path projects, std::filesystem::path vlm_config_file,
                   std::filesystem::path models, VLMConfig config,
                   std::shared_ptr<VlmEngine> engine, bool initially_unlocked)
    : projects_dir(std::move(projects)),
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

std::shared_ptr<std::mutex> AppState::project_write_lock(const std::string& project_id) {
  std::lock_guard guard(write_locks_mutex_);
  auto& slot = write_locks_[project_id];
  if (auto existing = slot.lock()) return existing;
  auto fresh = std::make_shared<std::mutex>();
  slot = fresh;
  // Drop entries nobody holds any more so the map stays as small as the set of busy projects.
  for (auto it = write_locks_.begin(); it != write_locks_.end();) {
    it = it->second.expired() ? write_locks_.erase(it) : std::next(it);
  }
  return fresh;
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
