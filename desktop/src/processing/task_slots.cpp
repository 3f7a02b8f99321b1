/*
 * Passes a fixed number of slots to continuations in request order. acquire takes a free slot or
 * queues; grant wraps the slot in a shared token and spawns the continuation; the end of the last
 * token copy runs give_back.
 */
#include "processing/task_slots.hpp"

#include "app/runtime.hpp"

namespace qjv {

std::shared_ptr<TaskSlots> TaskSlots::create(Runtime& runtime, std::size_t slots) {
  return std::shared_ptr<TaskSlots>(new TaskSlots(runtime, slots));
}

void TaskSlots::acquire(std::function<void(Slot)> then) {
  Waiter waiter{std::move(then), Clock::now()};
  {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(waiter));
      return;
    }
    --available_;
  }
  grant(std::move(waiter));
}

void TaskSlots::grant(Waiter waiter) {
  const auto granted_at = Clock::now();
  {
    std::lock_guard lock(mutex_);
    ++stats_.grants;
    stats_.total_wait += granted_at - waiter.since;
  }
  // The token keeps the slots alive while one is out.
  std::shared_ptr<void> token(
      nullptr, [self = shared_from_this(), granted_at](void*) { self->give_back(granted_at); });
  // The token's pointer is null, yet its deleter still runs once the last copy goes.
  runtime_.spawn([then = std::move(waiter.then), slot = Slot(std::move(token))]() mutable {
    then(std::move(slot));
  });
}

void TaskSlots::give_back(Clock::time_point granted_at) {
  Waiter next;
  {
    std::lock_guard lock(mutex_);
    stats_.total_held += Clock::now() - granted_at;
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    // The slot goes straight to the oldest waiter, so available_ stays unchanged.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Called after the lock is dropped, because grant locks the same non-recursive mutex.
  grant(std::move(next));
}

std::size_t TaskSlots::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

TaskSlotStats TaskSlots::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace qjv
