#pragma once
// Stand-ins for the lock tests: a hand-driven monotonic clock for the PIN attempt limiter and a
// biometric sensor that answers as a present one would. Both reset the process-wide state they
// touch when they are created and when they go away.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "auth/biometric.hpp"

namespace qjv::testing {

class FakePinClock {
 public:
  FakePinClock() {
    pin_lockout().with([this](PinLockout& l) {
      l = PinLockout{};
      l.now = [this] { return now(); };
      l.wall_now = [this] { return wall_now(); };
    });
  }
  ~FakePinClock() {
    pin_lockout().with([](PinLockout& l) { l = PinLockout{}; });
  }
  FakePinClock(const FakePinClock&) = delete;
  FakePinClock& operator=(const FakePinClock&) = delete;

  PinLockout::TimePoint now() const {
    return PinLockout::TimePoint{} + std::chrono::hours(1) +
           std::chrono::milliseconds(offset_ms_.load());
  }
  // The wall clock moves with the monotonic one, as it does while nobody sets it.
  PinLockout::WallTimePoint wall_now() const {
    return PinLockout::WallTimePoint{} + std::chrono::hours(24 * 20000) +
           std::chrono::milliseconds(offset_ms_.load());
  }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }

  static std::uint32_t failed_attempts() {
    return pin_lockout().with([](PinLockout& l) { return l.failed_attempts; });
  }
  static bool locked_out() {
    return pin_lockout().with([](PinLockout& l) { return l.locked_at.has_value(); });
  }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

// The sensor's answers: available() returns `available`, authenticate() returns `answer`
// (or -1 when not available) and records the reason it was shown.
class FakeSensor {
 public:
  FakeSensor() {
    reset();
    previous_ = set_biometric_sensor({&fake_available, &fake_authenticate});
  }
  ~FakeSensor() { set_biometric_sensor(previous_); }
  FakeSensor(const FakeSensor&) = delete;
  FakeSensor& operator=(const FakeSensor&) = delete;

  static inline std::atomic<int> available{1};
  static inline std::atomic<int> answer{1};

  static std::vector<std::string> prompts() {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

 private:
  static void reset() {
    available = 1;
    answer = 1;
    std::lock_guard lock(mutex_);
    prompts_.clear();
  }
  static int fake_available() { return available.load(); }
  static int fake_authenticate(const char* reason) {
    if (available.load() != 1) return -1;
    std::lock_guard lock(mutex_);
    prompts_.push_back(reason ? reason : "(null)");
    return answer.load();
  }

  static inline std::mutex mutex_;
  static inline std::vector<std::string> prompts_;
  BiometricSensor previous_{};
};

}  // namespace qjv::testing
