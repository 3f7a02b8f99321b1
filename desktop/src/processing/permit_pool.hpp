#pragma once
// A counting semaphore for tasks on the runtime: a task that needs a permit hands over the rest
// of its work instead of blocking a worker, and that continuation is spawned once a permit is
// free. So a run of many images occupies only as many workers as hold permits.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qjv {

class Runtime;
class PermitPool;

// One held permit; copies share it and it goes back to the pool when the last copy is released
// or destroyed.
class Permit {
 public:
  Permit() = default;
  void release() { token_.reset(); }
  bool held() const { return token_.use_count() > 0; }

 private:
  friend class PermitPool;
  explicit Permit(std::shared_ptr<void> token) : token_(std::move(token)) {}
  std::shared_ptr<void> token_;
};

// Cumulative figures of a pool, for measurements.
struct PermitPoolStats {
  std::size_t grants = 0;
  std::chrono::nanoseconds total_wait{0};  // from request to grant, summed over every grant
  std::chrono::nanoseconds total_held{0};  // from grant to release, summed over every grant
};

class PermitPool : public std::enable_shared_from_this<PermitPool> {
 public:
  static std::shared_ptr<PermitPool> create(Runtime& runtime, std::size_t permits);

  // Spawns `then` on the runtime with a permit as soon as one is free; requests are served in
  // the order they arrive.
  void acquire(std::function<void(Permit)> then);

  std::size_t available() const;
  PermitPoolStats stats() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiter {
    std::function<void(Permit)> then;
    Clock::time_point since;
  };

  PermitPool(Runtime& runtime, std::size_t permits) : runtime_(runtime), available_(permits) {}
  void grant(Waiter waiter);
  void give_back(Clock::time_point granted_at);

  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter> waiters_;
  PermitPoolStats stats_;
};

}  // namespace qjv
