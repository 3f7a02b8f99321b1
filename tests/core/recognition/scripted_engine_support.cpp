/*
 * Runs a test's script in place of a real engine and records what was asked of it. Each call is
 * counted and logged under the mutex, waits there while held, and only then runs the script. A
 * test can force overlap by calling hold(), starting its work, then wait_for_calls() and
 * release().
 */
#include "core/recognition/scripted_engine.hpp"

#include <chrono>
#include <filesystem>

namespace qjv::testing {

namespace {

// Cuts at the first dot, not the last, so "a1.pp.jpg" gives "a1".
std::string stem_of(const std::string& path) {
  auto name = std::filesystem::path(path).filename().string();
  return name.substr(0, name.find('.'));
}

}  // namespace

EngineOutcome ScriptedEngine::recognize(const std::string& image_path,
                                        const std::string& source_image_path, DocumentClass,
                                        std::optional<DocType> requested_type, float) {
  const int now = ++concurrent_;
  int seen = max_concurrent_.load();
  // A failed exchange reloads seen, so the loop ends once this or a higher peak is stored.
  while (now > seen && !max_concurrent_.compare_exchange_weak(seen, now)) {
  }
  {
    std::unique_lock lock(mutex_);
    log_.emplace_back(stem_of(image_path), requested_type);
    sources_.push_back(source_image_path);
    ++calls_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return !held_; });
  }
  try {
    // The lock is gone by now, so scripts can overlap and may call log().
    auto outcome = script_(stem_of(image_path), requested_type);
    --concurrent_;
    return outcome;
  } catch (...) {
    --concurrent_;
    throw;
  }
}

void ScriptedEngine::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void ScriptedEngine::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool ScriptedEngine::wait_for_calls(int n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return calls_.load() >= n; });
}

std::vector<std::pair<std::string, std::optional<DocType>>> ScriptedEngine::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> ScriptedEngine::sources() const {
  std::lock_guard lock(mutex_);
  return sources_;
}

}  // namespace qjv::testing
