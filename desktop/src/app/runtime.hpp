#pragma once
// The application's task runtime: a pool of worker threads for asynchronous commands, recognition
// runs and blocking work. The pool grows while every worker is busy (up to a cap), so a task that
// waits for tasks it spawned cannot starve them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qjv {

class Runtime {
 public:
  explicit Runtime(std::size_t max_threads = 256);
  // Lets queued and running tasks finish, then joins every worker.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the task on a worker; tasks spawned after shut-down began are dropped.
  void spawn(std::function<void()> task);
  // Work that blocks (file imports, image preparation, prompts): same pool, same growth.
  void spawn_blocking(std::function<void()> task) { spawn(std::move(task)); }

  std::size_t thread_count() const;

 private:
  void worker();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qjv
