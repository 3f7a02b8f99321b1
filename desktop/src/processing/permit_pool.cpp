/*
 * Hands out a fixed number of permits and spawns each continuation once it has one. acquire takes
 * a free permit or queues the request, grant wraps the permit in a token, and the end of that
 * token calls give_back.
 */
#include "processing/permit_pool.hpp"

#include "app/runtime.hpp"

namespace qjv {

std::shared_ptr<PermitPool> PermitPool::create(Runtime& runtime, std::size_t permits) {
  return std::shared_ptr<PermitPool>(new PermitPool(runtime, permits));
}

void PermitPool::acquire(std::function<void(Permit)> then) {
  Waiter waiter{std::move(then), Clock::now()};
  {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(waiter));
      return;
    }
    --available_;
  }
  // Called after the lock is released, because grant locks the same non-recursive mutex.
  grant(std::move(waiter));
}

// The permit must already be taken. The token's pointer is null, but a shared_ptr still runs its
// deleter when the last copy goes.
void PermitPool::grant(Waiter waiter) {
  const auto granted_at = Clock::now();
  {
    std::lock_guard lock(mutex_);
    ++stats_.grants;
    stats_.total_wait += granted_at - waiter.since;
  }
  // The token keeps the pool alive while a permit is out.
  std::shared_ptr<void> token(
      nullptr, [self = shared_from_this(), granted_at](void*) { self->give_back(granted_at); });
  runtime_.spawn([then = std::move(waiter.then), permit = Permit(std::move(token))]() mutable {
    then(std::move(permit));
  });
}

void PermitPool::give_back(Clock::time_point granted_at) {
  Waiter next;
  {
    std::lock_guard lock(mutex_);
    stats_.total_held += Clock::now() - granted_at;
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    // The permit passes straight to the oldest waiter without raising available_, so no newcomer
    // can take it in between.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  grant(std::move(next));
}

std::size_t PermitPool::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

PermitPoolStats PermitPool::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace qjv
