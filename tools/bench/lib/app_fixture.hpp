// The application as the command-driving benchmarks drive it, without a window: a data folder
// prepared by setup in a fresh temporary folder, its state registered, a quiet shell and a real
// runtime; and the pieces of a recognition run those benchmarks share.
#pragma once

#include <stdlib.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "lan_server/server.hpp"
#include "lib/quiet_shell.hpp"
#include "processing/run_environment.hpp"
#include "processing/start.hpp"
#include "qjv/engine.hpp"
#include "qjv/project.hpp"
#include "startup/setup.hpp"

namespace qjv::bench {

class BenchApp {
 public:
  // Prepares the data folder in a new folder qjv-bench-{name}-XXXXXX under the system's
  // temporary folder; on failure prints why and returns null.
  static std::unique_ptr<BenchApp> create(const std::string& name) {
    std::string root =
        (std::filesystem::temp_directory_path() / ("qjv-bench-" + name + "-XXXXXX")).string();
    if (!mkdtemp(root.data())) {
      std::fprintf(stderr, "cannot make a temporary folder from %s\n", root.c_str());
      return nullptr;
    }
    std::unique_ptr<BenchApp> bench(new BenchApp(root));
    auto prepared = prepare_app_state(bench->root / "data");
    if (!prepared) {
      std::fprintf(stderr, "%s\n", prepared.error().c_str());
      return nullptr;
    }
    bench->state = std::move(prepared).value();
    bench->registry.register_state(bench->state);
    return bench;
  }

  ~BenchApp() {
    // A serving LAN server is a task of the runtime: stop it so the runtime can wind down, and
    // let every task end before their files go.
    if (state) stop_lan_server(*state);
    runtime.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  // Sends the command as the page does and waits for its reply.
  CommandReply invoke(const char* name, nlohmann::json args) {
    std::promise<CommandReply> reply;
    auto answer = reply.get_future();
    dispatch_command(
        app, {name, std::move(args), [&](CommandReply r) { reply.set_value(std::move(r)); }});
    return answer.get();
  }

  const std::filesystem::path root;
  StateRegistry registry;
  QuietShell shell;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
  AppHandle app{registry, shell, *runtime};
  std::shared_ptr<AppState> state;

 private:
  explicit BenchApp(std::filesystem::path folder) : root(std::move(folder)) {}
};

// Makes `id` a project with no rows whose images are `photos`, scrambled as an import stores
// them. The bytes stored, or nothing when a write failed.
inline std::optional<std::uintmax_t> store_photos(
    ProjectStore& store, const std::string& id, const std::vector<std::filesystem::path>& photos) {
  std::filesystem::create_directories(store.images_dir(id));
  if (!store.lock(id).write_rows({})) return std::nullopt;
  std::uintmax_t stored = 0;
  for (const auto& photo : photos) {
    std::ifstream in(photo, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stored += bytes.size();
    if (!write_encrypted(store.images_dir(id) / photo.filename(), bytes, store.key())) {
      return std::nullopt;
    }
  }
  return stored;
}

// The run environment read as at start-up, with the text models of this build tree.
inline RunEnvironment run_environment() {
  RunEnvironment env;
  env.text = read_text_model_settings();
  env.text.ppocr_dir = std::string(QJV_BENCH_RESOURCES) + "/ppocr";
  if (!env.text.ort_dylib_path)
    env.text.ort_dylib_path = *env.text.ppocr_dir + "/libonnxruntime.so";
  return env;
}

// The report a run hands over once it has closed, for the benchmark's thread to wait on.
class FinishedRun {
 public:
  // For StartOptions::on_finished; this object must outlive the run.
  std::function<void(const RunReport&)> callback() {
    return [this](const RunReport& r) {
      std::lock_guard lock(mutex_);
      report_ = r;
      done_.notify_all();
    };
  }

  RunReport wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return report_.has_value(); });
    return *report_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<RunReport> report_;
};

}  // namespace qjv::bench
