#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "app/runtime.hpp"

namespace qjv {
namespace {

TEST(Runtime, TasksWaitingForTheirOwnSubtasksDoNotStarve) {
  // Four outer tasks each wait for eight inner tasks, more waiting tasks than a fixed small pool
  // would hold: the pool grows instead of deadlocking.
  Runtime runtime(64);
  std::atomic<int> inner_done{0};
  std::vector<std::future<void>> outer;
  for (int o = 0; o < 4; ++o) {
    auto p = std::make_shared<std::promise<void>>();
    outer.push_back(p->get_future());
    runtime.spawn([&runtime, &inner_done, p] {
      std::vector<std::future<void>> inner;
      for (int i = 0; i < 8; ++i) {
        auto q = std::make_shared<std::promise<void>>();
        inner.push_back(q->get_future());
        runtime.spawn_blocking([&inner_done, q] {
          ++inner_done;
          q->set_value();
        });
      }
      for (auto& f : inner) f.wait();
      p->set_value();
    });
  }
  for (auto& f : outer) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_EQ(inner_done.load(), 32);
  EXPECT_LE(runtime.thread_count(), 64u);
}

TEST(Runtime, ShutdownRunsQueuedTasksAndSurvivesThrowingOnes) {
  std::atomic<int> ran{0};
  {
    Runtime runtime(2);
    runtime.spawn([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 100; ++i) runtime.spawn([&ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace qjv
