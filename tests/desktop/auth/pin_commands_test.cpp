/*
 * Drives the PIN commands end to end through the test app, on real files in its data folder and a
 * clock moved by hand. Tests usually store a PIN, lock the state as a restart would, then send
 * `verify_pin` or `change_pin` and compare the reply with the file, the `unlocked` flag and the
 * failure count. The count and lockout live in one process-wide object that both commands share,
 * and a record file carries them from one launch to the next. Relaunches are imitated by building
 * a new state from the same folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "auth/pin.hpp"
#include "desktop/auth/auth_fakes.hpp"
#include "desktop/test_app.hpp"
#include "startup/setup.hpp"

namespace qjv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakePinClock;
using testing::TestApp;

const std::string kLengthError = "PIN 碼長度需為 4–8 位數字";

// Returns the bytes exactly as stored. A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The clock is declared before the app, so the limiter is reset and on fake time before any
// command runs, and is reset again only after the app is gone. Time spent hashing does not count,
// as the clock moves only through `advance`.
class PinCommands : public ::testing::Test {
 protected:
  std::filesystem::path pin_file() const { return app.data_dir() / ".pin_hash"; }

  // The state after a restart with the PIN stored: locked.
  void set_pin_and_lock(const std::string& pin) {
    // `setup_pin` leaves the application unlocked, so the flag has to be dropped afterwards.
    // ASSERT macros return without a value, which is why this helper is void.
    ASSERT_TRUE(app.invoke("setup_pin", {{"pin", pin}}).reply);
    app.state()->unlocked.store(false);
  }
  CommandReply verify(const std::string& pin) {
    return app.invoke("verify_pin", {{"pin", pin}}).reply;
  }
  CommandReply change(const std::string& old_pin, const std::string& new_pin) {
    return app.invoke("change_pin", {{"oldPin", old_pin}, {"newPin", new_pin}}).reply;
  }

  FakePinClock clock;
  TestApp app;
};

TEST_F(PinCommands, SetupStoresAnOwnerOnlyPhcStringAndUnlocks) {
  auto r = app.invoke("setup_pin", {{"pin", "246810"}});
  ASSERT_TRUE(r.reply) << r.reply.error();
  // Success carries no value: the reply is JSON null.
  EXPECT_EQ(*r.reply, nullptr);

  struct stat st {};
  ASSERT_EQ(::stat(pin_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string phc = read_file(pin_file());
  // Unpadded base64 takes 22 characters for the 16 salt bytes and 43 for the 32 hash bytes.
  EXPECT_TRUE(std::regex_match(
      phc,
      std::regex(R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)")))
      << phc;
  EXPECT_TRUE(verify_pin_hash("246810", phc));
  EXPECT_TRUE(app.state()->unlocked.load());
  EXPECT_TRUE(is_pin_set(app.state()->vlm_config_path));
  // No temporary file is left beside it.
  int files = 0;
  // The prefix also matches names such as `.pin_hash.tmp.<pid>`, so a leftover would raise the
  // count to 2.
  for (const auto& e : std::filesystem::directory_iterator(app.data_dir()))
    files += e.path().filename().string().starts_with(".pin_hash");
  EXPECT_EQ(files, 1);
}

TEST_F(PinCommands, SetupRefusesMalformedPinsAndAnExistingPin) {
  // The last entry is four full-width digits: long enough when counted in characters, so it fails
  // on the digit rule and not on length.
  const std::vector<std::pair<std::string, std::string>> malformed = {
      {"123", kLengthError},
      {"123456789", kLengthError},
      {"12a4", "PIN 碼只能包含數字"},
      {"１２３４", "PIN 碼只能包含數字"},
  };
  app.state()->unlocked.store(false);
  for (const auto& [pin, error] : malformed) {
    auto r = app.invoke("setup_pin", {{"pin", pin}});
    ASSERT_FALSE(r.reply) << pin;
    EXPECT_EQ(r.reply.error(), error) << pin;
  }
  EXPECT_FALSE(std::filesystem::exists(pin_file()));
  EXPECT_FALSE(app.state()->unlocked.load());

  ASSERT_TRUE(app.invoke("setup_pin", {{"pin", "1357"}}).reply);
  const std::string stored = read_file(pin_file());
  // An existing PIN is checked before the format: even "1", which is too short, gets the "already
  // set" error, and so does the stored PIN itself.
  for (const std::string pin : {"1", "2468", "1357"}) {
    auto r = app.invoke("setup_pin", {{"pin", pin}});
    ASSERT_FALSE(r.reply);
    EXPECT_EQ(r.reply.error(), "PIN 碼已設定") << pin;
  }
  EXPECT_EQ(read_file(pin_file()), stored);
}

TEST_F(PinCommands, SetupThatCannotWriteStaysLockedAndLeavesNoFile) {
  app.state()->unlocked.store(false);
  // With the folder gone the write fails. The state must stay locked, so unlocking may only follow
  // a stored hash.
  std::filesystem::remove_all(app.data_dir());
  auto r = app.invoke("setup_pin", {{"pin", "1234"}});
  ASSERT_FALSE(r.reply);
  EXPECT_EQ(r.reply.error(), "找不到資料所在的資料夾（No such file or directory）");
  EXPECT_FALSE(app.state()->unlocked.load());
}

TEST_F(PinCommands, LaunchWithAPinStartsLockedAndTheRightPinUnlocks) {
  ASSERT_TRUE(app.invoke("setup_pin", {{"pin", "8080"}}).reply);
  // A second launch on the same data folder.
  TestApp relaunch(false);
  // The state is rebuilt from the folder alone; finding the stored hash there is what makes it
  // start locked.
  auto state = prepare_app_state(app.data_dir());
  ASSERT_TRUE(state);
  relaunch.registry.register_state(*state);
  auto status = relaunch.invoke("auth_status").reply;
  ASSERT_TRUE(status);
  // This fixture installs no fake sensor, so the platform's own answer shows here: not available.
  EXPECT_EQ(
      status->dump(),
      R"({"pin_set":true,"biometric_available":false,"biometric_enabled":false,"unlocked":false,)"
      R"("pin_damaged":false,"pin_attempts_left":5,"pin_lockout_seconds":0})");
  auto wrong = relaunch.invoke("verify_pin", {{"pin", "8081"}}).reply;
  ASSERT_TRUE(wrong);
  EXPECT_EQ(*wrong, false);
  EXPECT_FALSE((*state)->unlocked.load());
  auto right = relaunch.invoke("verify_pin", {{"pin", "8080"}}).reply;
  ASSERT_TRUE(right);
  EXPECT_EQ(*right, true);
  EXPECT_TRUE((*state)->unlocked.load());
  EXPECT_EQ(relaunch.invoke("auth_status").reply->at("unlocked"), true);
}

// The whole life of a lockout, step by step on the hand-driven clock.
TEST_F(PinCommands, FiveWrongPinsLockOutForThirtySeconds) {
  set_pin_and_lock("4321");
  // `advance` is applied before the attempt and is relative to the previous step, not to the start
  // of the lockout.
  struct Step {
    std::chrono::milliseconds advance;
    std::string pin;
    std::string expect;  // "true", "false" or the error text
    std::uint32_t failures_after;
  };
  const std::string refused = "嘗試次數過多，請於 ";
  // Seconds left are rounded up. At 12.5 s, 17.5 s remain and 18 is shown; 16.6 s later, at 29.1
  // s, 0.9 s remain and 1 is shown; another 0.9 s makes exactly 30 s and the attempt is let
  // through. Refused attempts leave the count at 5, so trying during a lockout neither counts nor
  // extends it.
  const std::vector<Step> steps = {
      {0ms, "0000", "false", 1},
      {0ms, "1111", "false", 2},
      {0ms, "2222", "false", 3},
      {0ms, "3333", "false", 4},
      {0ms, "5555", "false", 5},                  // the fifth answers false and starts the lockout
      {0ms, "6666", refused + "30 秒後再試", 5},  // at once: 30 left
      {0ms, "4321", refused + "30 秒後再試", 5},  // the right PIN is refused too
      {12'500ms, "6666", refused + "18 秒後再試", 5},
      {16'600ms, "6666", refused + "1 秒後再試", 5},  // 29.1 s in: the last second
      {900ms, "7777", "false", 6},                    // 30 s: one more try, wrong, locks again
      {0ms, "4321", refused + "30 秒後再試", 6},
      {30'000ms, "4321", "true", 0},  // after the lockout the right PIN resets
      {0ms, "0000", "false", 1},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    clock.advance(s.advance);
    auto r = verify(s.pin);
    // A boolean dumps as "true" or "false", so one string covers both answers and the error text.
    const std::string got = r ? r->dump() : r.error();
    EXPECT_EQ(got, s.expect) << "step " << i + 1;
    EXPECT_EQ(FakePinClock::failed_attempts(), s.failures_after) << "step " << i + 1;
  }
  // The final step was a wrong PIN after the unlocking one: it counts as a failure but does not
  // lock the application again.
  EXPECT_TRUE(app.state()->unlocked.load());
}

TEST_F(PinCommands, WrongOldPinsInChangeCountTowardsTheSameLockout) {
  set_pin_and_lock("4321");
  // Three failures through `change_pin` and two through `verify_pin` make five on the shared
  // count. The former reports a wrong PIN as an error, the latter as false.
  for (int i = 0; i < 3; ++i) {
    auto r = change("9999", "5678");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "目前的 PIN 碼不正確");
  }
  EXPECT_EQ(*verify("9999"), false);
  EXPECT_EQ(*verify("9999"), false);  // fifth
  auto r = change("4321", "5678");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "嘗試次數過多，請於 30 秒後再試");
  // The refused change had the right old PIN, yet the stored hash must still be the old one.
  EXPECT_TRUE(verify_pin_hash("4321", read_file(pin_file())));
}

TEST_F(PinCommands, ChangeWithTheRightOldPin) {
  set_pin_and_lock("4321");
  EXPECT_EQ(*verify("0000"), false);

  // A malformed new PIN keeps the old one, with the count reset by the right old PIN.
  auto bad = change("4321", "12");
  // The old PIN is checked before the new one is validated. The earlier wrong attempt had set the
  // count to 1, so the 0 below shows the reset happened although the change failed.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kLengthError);
  EXPECT_EQ(FakePinClock::failed_attempts(), 0u);
  EXPECT_TRUE(verify_pin_hash("4321", read_file(pin_file())));
  EXPECT_FALSE(app.state()->unlocked.load());

  auto good = change("4321", "87654321");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, nullptr);
  EXPECT_FALSE(app.state()->unlocked.load());  // changing the PIN does not unlock
  struct stat st {};
  ASSERT_EQ(::stat(pin_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The old PIN now counts as wrong; the new one is what unlocks.
  EXPECT_EQ(*verify("4321"), false);
  EXPECT_EQ(*verify("87654321"), true);
}

TEST_F(PinCommands, ChangeThatCannotWriteKeepsTheOldPin) {
  set_pin_and_lock("4321");
  const std::string before = read_file(pin_file());
  // The temporary file's name is taken by a folder, so the new hash cannot be written.
  std::filesystem::create_directory(app.data_dir() / (".pin_hash.tmp." + std::to_string(getpid())));
  auto r = change("4321", "2468");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "資料檔的名稱已被資料夾佔用（Is a directory）");
  // The new hash goes to the temporary file first, so a failure there leaves the stored file as it
  // was, byte for byte.
  EXPECT_EQ(read_file(pin_file()), before);
}

TEST_F(PinCommands, WithoutAPinFileNothingIsCounted) {
  app.state()->unlocked.store(false);
  // Twelve calls in all, well past the limit of five: if any were counted, later ones would answer
  // with the lockout error instead.
  for (int i = 0; i < 6; ++i) {
    auto v = verify("1234");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "尚未設定 PIN 碼");
    auto c = change("1234", "5678");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "尚未設定 PIN 碼");
  }
  EXPECT_EQ(FakePinClock::failed_attempts(), 0u);
  EXPECT_FALSE(app.state()->unlocked.load());
}

// A PIN file that no PIN can match is said to be damaged, counts no attempt, and lets a new PIN
// be set in its place; a whole one never does.
TEST_F(PinCommands, ADamagedPinFileIsSaidAndANewPinMayReplaceIt) {
  const std::string damaged_text = "PIN 碼檔案已損毀，無法驗證 PIN 碼；請設定新的 PIN 碼";
  set_pin_and_lock("4321");
  const std::string whole = read_file(pin_file());
  // The whole string has 97 characters. Half of it, 48, ends inside the salt; dropping 20 leaves
  // 23 of the hash's 43.
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"empty", ""},
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"cut in the hash", whole.substr(0, whole.size() - 20)},
      {"garbled parameters", std::regex_replace(whole, std::regex("m=19456"), "m=1#456")},
      {"line feed added", whole + "\n"},
  };
  for (const auto& [what, text] : damaged) {
    std::ofstream(pin_file(), std::ios::trunc | std::ios::binary) << text;
    // Each round ends unlocked, so the next must lock again before it can show that a damaged file
    // unlocks nothing.
    app.state()->unlocked.store(false);
    auto v = verify("4321");
    ASSERT_FALSE(v) << what;
    EXPECT_EQ(v.error(), damaged_text) << what;
    auto c = change("4321", "5678");
    ASSERT_FALSE(c) << what;
    EXPECT_EQ(c.error(), damaged_text) << what;
    EXPECT_EQ(FakePinClock::failed_attempts(), 0u) << what;
    EXPECT_EQ(app.invoke("auth_status").reply->at("pin_damaged"), true) << what;
    EXPECT_FALSE(app.state()->unlocked.load()) << what;

    // Setup succeeds although the file exists, because its contents are damaged; a whole file
    // would get the "already set" error.
    ASSERT_TRUE(app.invoke("setup_pin", {{"pin", "2468"}}).reply) << what;
    EXPECT_TRUE(app.state()->unlocked.load()) << what;
    EXPECT_EQ(app.invoke("auth_status").reply->at("pin_damaged"), false) << what;
    // Setup has just unlocked, so lock again before proving that the replacement PIN verifies.
    app.state()->unlocked.store(false);
    EXPECT_EQ(*verify("2468"), true) << what;
  }
  // A whole file with a flipped hash character reads as another PIN's hash: a wrong PIN.
  std::string flipped = read_file(pin_file());
  // The choice between 'A' and 'B' guarantees a real change. The fifth character from the end is
  // used because the last one carries two bits beyond the hash (43 × 6 = 258 for 256), while here
  // every bit belongs to it.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  std::ofstream(pin_file(), std::ios::trunc | std::ios::binary) << flipped;
  EXPECT_EQ(*verify("2468"), false);
  auto again = app.invoke("setup_pin", {{"pin", "1111"}}).reply;
  // The altered string is still well formed, so it counts as a set PIN and setup may not replace
  // it.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "PIN 碼已設定");
}

// Quitting during a lockout, or after wrong PINs, changes nothing: the next launch on the same
// data folder resumes the count and what is left of the lockout; a right PIN clears the record.
TEST_F(PinCommands, TheCountAndTheLockoutOutliveARestart) {
  ASSERT_TRUE(app.invoke("setup_pin", {{"pin", "8080"}}).reply);
  const auto record = app.data_dir() / ".pin_lockout";
  auto relaunch = [&] {
    // Clears only what a process would lose on exit. Assigning a fresh `PinLockout` would also
    // drop the fake clock functions installed by the fixture.
    pin_lockout().with([](PinLockout& l) {
      l.failed_attempts = 0;
      l.locked_at.reset();
    });
    // Must come after the clearing above: this call brings the saved count and lockout back from
    // the record file.
    auto state = prepare_app_state(app.data_dir());
    EXPECT_TRUE(state);
    auto next = std::make_unique<TestApp>(false);
    next->registry.register_state(*state);
    return next;
  };
  auto status = [](TestApp& a) { return *a.invoke("auth_status").reply; };

  auto first = relaunch();
  for (const char* pin : {"0000", "1111", "2222"})
    EXPECT_EQ(*first->invoke("verify_pin", {{"pin", pin}}).reply, false);
  EXPECT_EQ(status(*first).at("pin_attempts_left"), 2);
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = relaunch();
  EXPECT_EQ(status(*second).at("pin_attempts_left"), 2);
  EXPECT_EQ(*second->invoke("verify_pin", {{"pin", "3333"}}).reply, false);
  EXPECT_EQ(*second->invoke("verify_pin", {{"pin", "4444"}}).reply, false);  // fifth: lockout
  // The time passes between two launches: 11 s of the 30 are gone, so the third launch must report
  // 19.
  clock.advance(11s);

  auto third = relaunch();
  EXPECT_EQ(status(*third).at("pin_lockout_seconds"), 19);
  auto refused = third->invoke("verify_pin", {{"pin", "8080"}}).reply;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "嘗試次數過多，請於 19 秒後再試");
  // 11 s + 19 s reaches exactly 30 s, at which an attempt is allowed again.
  clock.advance(19s);
  EXPECT_EQ(*third->invoke("verify_pin", {{"pin", "8080"}}).reply, true);
  EXPECT_FALSE(std::filesystem::exists(record));
  auto fourth = relaunch();
  // With the record deleted, the relaunch has nothing to restore and all five attempts are back.
  EXPECT_EQ(status(*fourth).at("pin_attempts_left"), 5);
}

TEST_F(PinCommands, ArgumentErrorsDoNotTouchTheCount) {
  set_pin_and_lock("4321");
  // The right digits, but as a JSON number instead of a string: the arguments are refused before
  // any PIN is compared, so no attempt is counted.
  auto r = app.invoke("verify_pin", json::parse(R"({"pin":4321})")).reply;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `pin` for command `verify_pin`")) << r.error();
  EXPECT_EQ(FakePinClock::failed_attempts(), 0u);
  EXPECT_FALSE(app.state()->unlocked.load());
}

}  // namespace
}  // namespace qjv
