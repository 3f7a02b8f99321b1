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

#include "desktop/test_app.hpp"
#include "engine/engine.hpp"
#include "processing/start.hpp"
#include "project/result_row.hpp"

namespace qjv::testing {

// An engine whose answers a test writes: the script gets the stored image's stem (the prepared
// image is "<stem>.pp.jpg") and the requested type.
class ScriptedEngine : public RecognitionEngine {
 public:
  using Script =
      std::function<EngineOutcome(const std::string& stem, std::optional<DocType> requested)>;
  explicit ScriptedEngine(Script script) : script_(std::move(script)) {}

  EngineOutcome recognize(const std::string& image_path, const std::string& source_image_path,
                          DocumentClass class_hint, std::optional<DocType> requested_type,
                          float class_score) override;

  // While held, every call waits (up to a minute) until release().
  void hold();
  void release();
  // Blocks until `n` calls have entered recognize.
  bool wait_for_calls(int n);

  int calls() const { return calls_.load(); }
  int max_concurrent() const { return max_concurrent_.load(); }
  // (stem, requested type) of every call, in call order.
  std::vector<std::pair<std::string, std::optional<DocType>>> log() const;
  // The source (temporary copy) paths the engine was given.
  std::vector<std::string> sources() const;

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::pair<std::string, std::optional<DocType>>> log_;
  std::vector<std::string> sources_;
  std::atomic<int> calls_{0};
  std::atomic<int> concurrent_{0};
  std::atomic<int> max_concurrent_{0};
};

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
