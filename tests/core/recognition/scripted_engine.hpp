#pragma once
// An engine whose answers a test writes, for the reading and run tests.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.hpp"

namespace qjv::testing {

// An engine whose answers a test writes: the script gets the stored image's stem (the prepared
// image is "<stem>.pp.jpg") and the requested type.
class ScriptedEngine : public RecognitionEngine {
 public:
  using Script =
      std::function<EngineOutcome(const std::string& stem, std::optional<DocType> requested)>;
  explicit ScriptedEngine(Script script, NameCropReader own_name_reader = {})
      : script_(std::move(script)), own_name_reader_(std::move(own_name_reader)) {}

  EngineOutcome recognize(const std::string& image_path, const std::string& source_image_path,
                          DocumentClass class_hint, std::optional<DocType> requested_type,
                          float class_score) override;
  NameCropReader name_reader() const override { return own_name_reader_; }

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
  NameCropReader own_name_reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::pair<std::string, std::optional<DocType>>> log_;
  std::vector<std::string> sources_;
  std::atomic<int> calls_{0};
  std::atomic<int> concurrent_{0};
  std::atomic<int> max_concurrent_{0};
};

}  // namespace qjv::testing
