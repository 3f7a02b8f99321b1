/*
 * Checks where the application state places its data files, that a registry keeps its first state,
 * and that the PIN lockout is shared across the process. The paths are only compared as values.
 */
#include <gtest/gtest.h>

#include "app/app_state.hpp"

namespace qjv {
namespace {

std::shared_ptr<AppState> make_state(bool unlocked = true) {
  return std::make_shared<AppState>("/d/projects", "/d/vlm_config.json", "/d/local_models",
                                    VLMConfig{}, nullptr, unlocked);
}

TEST(AppState, DataFilesAreSiblingsOfVlmConfig) {
  auto s = make_state();
  EXPECT_EQ(s->data_file(".pin_hash"), std::filesystem::path("/d/.pin_hash"));
  EXPECT_EQ(s->data_file(".pref_onboarding_done"),
            std::filesystem::path("/d/.pref_onboarding_done"));
  EXPECT_EQ(s->data_file("lan_server.json"), std::filesystem::path("/d/lan_server.json"));
}

TEST(StateRegistry, SecondRegistrationKeepsTheFirst) {
  StateRegistry registry;
  EXPECT_EQ(registry.get(), nullptr);
  auto first = make_state(/*unlocked=*/false);
  // Marks the first state, so the checks below can tell it from the rejected one.
  first->project_status.value["p"] = ProjectStatus{"done", 3, 3, 3, 0, 0};
  EXPECT_TRUE(registry.register_state(first));
  EXPECT_FALSE(registry.register_state(make_state(/*unlocked=*/true)));
  // Stops the test on a mismatch, because the next lines dereference the stored pointer.
  ASSERT_EQ(registry.get(), first);
  EXPECT_FALSE(registry.get()->unlocked.load());
  EXPECT_EQ(registry.get()->project_status.value.size(), 1u);
}

TEST(PinLockout, OneProcessWideInstance) {
  auto& a = pin_lockout();
  auto& b = pin_lockout();
  EXPECT_EQ(&a, &b);
  // The instance outlives this test, so these values hold only if nothing earlier in the process
  // recorded a failure.
  a.with([](PinLockout& p) {
    EXPECT_EQ(p.failed_attempts, 0u);
    EXPECT_FALSE(p.locked_at.has_value());
  });
}

}  // namespace
}  // namespace qjv
