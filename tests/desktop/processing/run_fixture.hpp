#pragma once
// Shared pieces of the recognition-run tests: a scripted engine, stored images, and a way to
// start runs with that engine and wait for their end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/recognition/scripted_engine.hpp"
#include "desktop/test_app.hpp"
#include "engine/engine.hpp"
#include "processing/start.hpp"
#include "qjv/columns.hpp"

namespace qjv::testing {

// Complete enough that the review checks raise no flag (the permit's Chinese name is 林泰).
EngineResult passport(std::string number, std::string english_name, std::string birth,
                      std::string sex);
EngineResult permit(std::string number, std::string english_name, std::string birth,
                    std::string sex);

// A small photo-like JPEG (or PNG) that decodes and survives preprocessing.
std::string sample_image_bytes(const std::string& extension = ".jpg", int seed = 0);

// Collects the reports of finished runs.
class RunWaiter {
 public:
  std::function<void(const RunReport&)> callback();
  // The next report not yet taken; fails the test after `limit`.
  RunReport next(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<RunReport> reports_;
};

// A project of the test application ready for runs with a scripted engine.
class RunFixture {
 public:
  RunFixture();
  // Lets running tasks end before the waiter and folders go.
  ~RunFixture() { app.runtime.reset(); }

  std::string create_project();
  std::filesystem::path images(const std::string& id) const;
  void store_image(const std::string& id, const std::string& name, const std::string& bytes);
  std::vector<ResultRow> rows(const std::string& id) const;
  void write_rows(const std::string& id, const std::vector<ResultRow>& rows);

  // Options whose loader hands out `engine` and whose runs report to `waiter`.
  StartOptions options(std::shared_ptr<RecognitionEngine> engine);
  Result<std::uint64_t> start(const std::string& id, std::shared_ptr<RecognitionEngine> engine);

  AppState& state() { return *app.state(); }
  const AppHandle& handle() { return *app.handle; }

  TestApp app;
  TempDir models;  // a text-model folder with placeholder files
  RunEnvironment env;
  RunWaiter waiter;
};

}  // namespace qjv::testing
