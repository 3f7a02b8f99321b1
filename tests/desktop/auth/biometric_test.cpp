/*
 * Exercises the biometric commands twice over: first against the platform's own backend, which
 * reports no sensor, then against a fake sensor installed for the whole process. Tests using the
 * fixture start locked, arrange the preference file, the sensor's answer or the PIN state, and
 * send commands through the test app. They then check the reply, the `unlocked` flag and the
 * prompts the fake recorded. The PIN limiter is process-wide too, so the fixture holds a fake
 * clock that resets it around each test.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "auth/biometric.hpp"
#include "biometric.h"
#include "desktop/auth/auth_fakes.hpp"
#include "desktop/test_app.hpp"

namespace qjv {
namespace {

using nlohmann::json;
using testing::FakePinClock;
using testing::FakeSensor;
using testing::TestApp;

const std::string kUnavailable = "此裝置不支援 Touch ID 或尚未啟用";

TEST(NativeBiometric, ThisPlatformReportsNoSensorAndNeverPrompts) {
  EXPECT_EQ(qjv_biometric_available(), 0);
  EXPECT_EQ(qjv_biometric_authenticate("驗證身分以解鎖 文卡速錄"), -1);
  EXPECT_EQ(qjv_biometric_authenticate(nullptr), -1);
  EXPECT_FALSE(biometric_available());
  EXPECT_FALSE(prompt_touch_id());
}

TEST(NativeBiometric, WithoutASensorEveryBiometricCommandRefuses) {
  TestApp app;
  // Locked by hand, so the check at the end can tell whether a refused command unlocked anyway.
  app.state()->unlocked.store(false);
  auto status = app.invoke("auth_status").reply;
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("biometric_available"), false);
  EXPECT_EQ(status->at("biometric_enabled"), false);

  // Even with the preference file present, biometrics stay off without a sensor.
  std::ofstream(app.data_dir() / ".pref_biometric") << "1";
  EXPECT_EQ(app.invoke("auth_status").reply->at("biometric_enabled"), false);
  // Both list elements must have one type; `json::object()` makes the first a pair of name and
  // JSON like the second.
  for (const auto& [name, args] : {std::pair{"biometric_unlock", json::object()},
                                   std::pair{"set_biometric_enabled", json{{"enabled", true}}}}) {
    auto r = app.invoke(name, args).reply;
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), kUnavailable) << name;
  }
  EXPECT_FALSE(app.state()->unlocked.load());
}

// Members are built in order and destroyed in reverse, so the fake sensor and clock are in place
// before the app exists and outlive it.
class BiometricUnlock : public ::testing::Test {
 protected:
  void SetUp() override { app.state()->unlocked.store(false); }
  std::filesystem::path pref() const { return app.data_dir() / ".pref_biometric"; }
  CommandReply unlock() { return app.invoke("biometric_unlock").reply; }

  FakeSensor sensor;
  FakePinClock clock;
  TestApp app;
};

TEST_F(BiometricUnlock, EnablingWritesAnOwnerOnlyFlagAndStatusReportsIt) {
  auto before = app.invoke("auth_status").reply;
  // Comparing the dumped text, not the values, also fixes the order of the keys.
  EXPECT_EQ(
      before->dump(),
      R"({"pin_set":false,"biometric_available":true,"biometric_enabled":false,"unlocked":false,)"
      R"("pin_damaged":false,"pin_attempts_left":5,"pin_lockout_seconds":0})");
  ASSERT_TRUE(app.invoke("set_biometric_enabled", {{"enabled", true}}).reply);
  struct stat st {};
  ASSERT_EQ(::stat(pref().c_str(), &st), 0);
  // The mask drops the file type bits from `st_mode`, leaving the permissions alone to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(app.invoke("auth_status").reply->at("biometric_enabled"), true);

  // A sensor that goes away turns the flag off in the status without touching the file.
  FakeSensor::available = 0;
  EXPECT_EQ(app.invoke("auth_status").reply->at("biometric_enabled"), false);
  EXPECT_TRUE(std::filesystem::exists(pref()));

  // Switching off deletes the file, also when it is already gone.
  for (int i = 0; i < 2; ++i) {
    // The first round removes an existing file; the second finds none and must still succeed.
    ASSERT_TRUE(app.invoke("set_biometric_enabled", {{"enabled", false}}).reply) << i;
    EXPECT_FALSE(std::filesystem::exists(pref()));
  }
}

// The fake sensor is available here, but no preference file exists. The command must refuse before
// it reaches the sensor, hence the empty prompt list.
TEST_F(BiometricUnlock, TheSwitchedOffPreferenceShowsNoPrompt) {
  auto r = unlock();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kUnavailable);
  EXPECT_TRUE(FakeSensor::prompts().empty());
  EXPECT_FALSE(app.state()->unlocked.load());
}

TEST_F(BiometricUnlock, AnswersOfThePrompt) {
  std::ofstream(pref()) << "1";
  struct Case {
    int answer;
    bool unlocks;
  };
  // 0: cancelled or failed; -1: the sensor went away between the check and the prompt.
  for (const auto& c : {Case{0, false}, Case{-1, false}, Case{1, true}}) {
    FakeSensor::answer = c.answer;
    auto r = unlock();
    // A prompt that fails is a successful reply holding false, not an error.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.unlocks) << c.answer;
    EXPECT_EQ(app.state()->unlocked.load(), c.unlocks) << c.answer;
  }
  const auto prompts = FakeSensor::prompts();
  // All three rounds reached the sensor: the fake records the reason before it returns `answer`,
  // even when that is -1.
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[0], "驗證身分以解鎖 文卡速錄");
}

TEST_F(BiometricUnlock, WorksDuringAPinLockoutWithoutResettingIt) {
  ASSERT_TRUE(app.invoke("setup_pin", {{"pin", "1234"}}).reply);
  app.state()->unlocked.store(false);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(*app.invoke("verify_pin", {{"pin", "0000"}}).reply, false);
  ASSERT_TRUE(FakePinClock::locked_out());

  // A damaged PIN file does not matter to biometric unlock either.
  std::ofstream(app.data_dir() / ".pin_hash", std::ios::trunc) << "damaged";
  std::ofstream(pref()) << "1";
  auto r = unlock();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
  EXPECT_TRUE(app.state()->unlocked.load());
  // Had the biometric unlock cleared these, it would have handed out five fresh PIN attempts.
  EXPECT_EQ(FakePinClock::failed_attempts(), 5u);
  EXPECT_TRUE(FakePinClock::locked_out());
}

TEST_F(BiometricUnlock, CancelledThenThePinStillWorks) {
  ASSERT_TRUE(app.invoke("setup_pin", {{"pin", "1234"}}).reply);
  app.state()->unlocked.store(false);
  std::ofstream(pref()) << "1";
  FakeSensor::answer = 0;
  EXPECT_EQ(*unlock(), false);
  EXPECT_FALSE(app.state()->unlocked.load());
  EXPECT_EQ(*app.invoke("verify_pin", {{"pin", "1234"}}).reply, true);
}

TEST(PromptBiometric, AReasonWithANulByteNeverReachesTheSensor) {
  FakeSensor sensor;
  // The explicit length keeps the NUL inside the string. The sensor takes a C string, which would
  // end after "a", so the call must fail without a prompt.
  EXPECT_FALSE(prompt_biometric(std::string("a\0b", 3)));
  EXPECT_TRUE(FakeSensor::prompts().empty());
  EXPECT_TRUE(prompt_biometric("驗證身分"));
  EXPECT_EQ(FakeSensor::prompts(), std::vector<std::string>{"驗證身分"});
}

}  // namespace
}  // namespace qjv
