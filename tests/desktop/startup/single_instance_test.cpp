#include "startup/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "desktop/test_app.hpp"

namespace qjv {
namespace {

using testing::TempDir;

// A second start on the same data folder finds it held, has the first bring its window forward,
// and gets the folder once the first has let it go; another folder is free all along.
TEST(SingleInstance, OneHolderPerDataFolder) {
  TempDir tmp;
  const auto data = tmp.path() / "com.qjvocr.desktop";
  auto claimed = InstanceLock::claim(data);
  ASSERT_TRUE(claimed);
  std::optional<InstanceLock> first(std::move(claimed).value());

  auto second = InstanceLock::claim(data);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().refusal, InstanceLock::Refusal::HeldByAnother);
  EXPECT_TRUE(InstanceLock::claim(tmp.path() / "other"));
  EXPECT_FALSE(ask_running_instance_to_present(data)) << "nobody listens yet";

  std::atomic<int> presented{0};
  ASSERT_TRUE(first->listen([&] { ++presented; }));
  EXPECT_TRUE(ask_running_instance_to_present(data));
  EXPECT_TRUE(ask_running_instance_to_present(data));
  EXPECT_EQ(presented.load(), 2);

  first.reset();
  EXPECT_FALSE(ask_running_instance_to_present(data));
  EXPECT_TRUE(InstanceLock::claim(data));
}

}  // namespace
}  // namespace qjv
