#pragma once
// A counting semaphore for tasks on the runtime: a task that needs a slot hands over the rest of
// its work instead of blocking a worker, and that continuation is spawned once a slot is free. So
// a run of many images occupies only as many workers as hold slots.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qjv {

class Runtime;
class TaskSlots;

// One held slot; copies share it and it goes back to its TaskSlots when the last copy is released
// or destroyed.
class Slot {
 public:
  Slot() = default;
  void release() { token_.reset(); }
  bool held() const { return token_.use_count() > 0; }

 private:
  friend class TaskSlots;
  explicit Slot(std::shared_ptr<void> token) : token_(std::move(token)) {}
  std::shared_ptr<void> token_;
};

// Cumulative figures of one TaskSlots, for measurements.
struct TaskSlotStats {
  std::size_t grants = 0;
  std::chrono::nanoseconds total_wait{0};  // from request to grant, summed over every grant
  std::chrono::nanoseconds total_held{0};  // from grant to release, summed over every grant
};

class TaskSlots : public std::enable_shared_from_this<TaskSlots> {
 public:
  static std::shared_ptr<TaskSlots> create(Runtime& runtime, std::size_t slots);

  // Spawns `then` on the runtime with a slot as soon as one is free; requests are served in
  // the order they arrive.
  void acquire(std::function<void(Slot)> then);

  std::size_t available() const;
  TaskSlotStats stats() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiter {
    std::function<void(Slot)> then;
    Clock::time_point since;
  };

  TaskSlots(Runtime& runtime, std::size_t slots) : runtime_(runtime), available_(slots) {}
  void grant(Waiter waiter);
  void give_back(Clock::time_point granted_at);

  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter> waiters_;
  TaskSlotStats stats_;
};

}  // namespace qjv
