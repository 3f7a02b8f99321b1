#pragma once
// The one record shared by every command, recognition run and the LAN server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "app/lan_limits.hpp"
#include "app/project_status.hpp"
#include "qjv/project.hpp"
#include "vlm/local_engine.hpp"
#include "vlm/vlm_config.hpp"

namespace qjv {

struct AppHandle;
struct StartOptions;

// A value with its own mutex. Each field of AppState has one; only two nestings exist, each in a
// fixed order: project_status before rerun_pending, local_engine before vlm_config.
template <typename T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};

  Guarded() = default;
  explicit Guarded(T v) : value(std::move(v)) {}

  // Runs fn(value) under the mutex and returns its result.
  template <typename F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex);
    return std::forward<F>(fn)(value);
  }
  template <typename F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex);
    return std::forward<F>(fn)(value);
  }
};

// A running LAN upload server: dropping or calling `stop` ends it.
struct LanServerState {
  std::function<void()> stop;
  std::string token;
  std::uint16_t port = 0;
};

// The data-folder entry where exports note their temporary files while they write them
// (write_csv_export), for the start after a kill to remove.
inline constexpr std::string_view kExportNotesFolder = "unfinished_exports";

struct AppState {
  // Never change after setup.
  // The projects folder with its scramble key (QJV_SCRAMBLE_KEY) and the projects' write locks.
  const std::shared_ptr<ProjectStore> store;
  // Its folder is the data folder; every other file there is addressed as its sibling.
  std::filesystem::path vlm_config_path;
  std::filesystem::path models_dir;
  // Loads a local model into memory; set by setup before the state is shared (a fake in tests).
  LocalEngineLoader load_engine = load_local_engine;
  // Told of every finished batch, after the run status and the notification, with the run's
  // options: the LAN server's completion webhook and the re-run for photos uploaded meanwhile.
  // Set by setup before the state is shared.
  std::function<void(const AppHandle&, const std::string& project_id, const RunSummary&,
                     const StartOptions&)>
      on_batch_finished;
  // The address the LAN server listens on: every IPv4 interface; tests use the loopback.
  std::string lan_listen_address = "0.0.0.0";
  LanLimits lan_limits;
  // Where model files are downloaded from, and the file of their expected digests (empty: none
  // configured); set by setup before the state is shared.
  std::string model_hub = app_config::kModelHub;
  std::filesystem::path model_digests_file;

  Guarded<VLMConfig> vlm_config;
  Guarded<std::map<std::string, ProjectStatus>> project_status;
  Guarded<std::shared_ptr<VlmEngine>> local_engine;
  Guarded<std::optional<LanServerState>> lan_server;
  // Taken only while project_status is held.
  Guarded<std::set<std::string>> rerun_pending;
  // The cancel switch of each model download under way, by model id.
  Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> model_downloads;
  // Goes from false to true only; sequentially consistent loads and stores.
  std::atomic<bool> unlocked{false};

  AppState(std::filesystem::path projects, std::filesystem::path vlm_config_file,
           std::filesystem::path models, VLMConfig config, std::shared_ptr<VlmEngine> engine,
           bool initially_unlocked, const ScrambleKey& scramble_key = DEFAULT_SCRAMBLE_KEY);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The path of the data-folder file `name`: vlm_config_path with its file name replaced.
  std::filesystem::path data_file(std::string_view name) const;
};

// Process-wide PIN attempt limiter. Kept beside the PIN after every change (auth/pin.hpp), so
// quitting neither clears the count nor lifts a lockout.
struct PinLockout {
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using WallTimePoint = std::chrono::system_clock::time_point;

  std::uint32_t failed_attempts = 0;
  std::optional<TimePoint> locked_at;
  // The monotonic clock the lockout is measured on, and the wall clock its stored record is
  // written in (a monotonic reading means nothing to the next process); tests put hand-driven
  // ones here.
  std::function<TimePoint()> now = [] { return Clock::now(); };
  std::function<WallTimePoint()> wall_now = [] { return std::chrono::system_clock::now(); };
};

// The one limiter, created on first use; hold its mutex for a whole PIN check.
Guarded<PinLockout>& pin_lockout();

// The shell's state registry: holds at most one AppState; a second registration is ignored.
class StateRegistry {
 public:
  // True when `state` became the registered state.
  bool register_state(std::shared_ptr<AppState> state);
  // nullptr before setup registered a state.
  std::shared_ptr<AppState> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace qjv
