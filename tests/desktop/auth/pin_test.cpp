/*
 * Tests the PIN functions without the commands: the format rules, hashing and verifying, the
 * lockout arithmetic, and agreement with the argon2 library and command-line tool. Time is passed
 * in as plain time points or through small clock functions, so no test waits. Strings to verify
 * come from `hash_pin`, from the reference library with other parameters, or from the tool run as
 * a child process. The tool tests are skipped where it is not installed.
 */
#include <argon2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/pin.hpp"

namespace qjv {
namespace {

using namespace std::chrono_literals;

TEST(ValidatePinFormat, LengthFirstThenDigits) {
  const std::string length = "PIN 碼長度需為 4–8 位數字";
  const std::string digits = "PIN 碼只能包含數字";
  struct Case {
    std::string pin;
    std::string error;  // empty: accepted
  };
  // Length is counted in characters, not bytes. In the last entry the literal is split because
  // "\04" would be read as one octal escape, and the length 4 keeps the NUL in the string.
  const std::vector<Case> cases = {
      {"1234", ""},
      {"12345678", ""},
      {"0000", ""},
      {"123", length},
      {"", length},
      {"123456789", length},
      {"12a4", digits},
      {"12 4", digits},
      {"１２３４", digits},  // four full-width digits are four characters
      {"１２３", length},    // three characters, nine bytes
      {"12a", length},       // the length rule is checked first
      {"١٢٣٤", digits},      // other scripts' digits
      {std::string("12\0"
                   "4",
                   4),
       digits},
  };
  for (const auto& c : cases) {
    auto r = validate_pin_format(c.pin);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.pin << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.pin;
      EXPECT_EQ(r.error(), c.error) << c.pin;
    }
  }
}

// The 22 and 43 characters are unpadded base64 for 16 salt bytes and 32 hash bytes.
const std::regex kPhc(
    R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)");

TEST(HashPin, FreshSaltEachTimeAndBothVerify) {
  auto a = hash_pin("2580");
  auto b = hash_pin("2580");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, kPhc)) << *a;
  EXPECT_TRUE(std::regex_match(*b, kPhc)) << *b;
  // The random salt makes two hashes of one PIN differ, so a PIN can only be checked through
  // `verify_pin_hash`, not by comparing strings.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_pin_hash("2580", *a));
  EXPECT_TRUE(verify_pin_hash("2580", *b));
  EXPECT_FALSE(verify_pin_hash("2581", *a));
  EXPECT_FALSE(verify_pin_hash("", *a));
}

// A PHC string made by the reference library with other parameters.
std::string reference_phc(argon2_type type, std::string_view pin, std::size_t out_len,
                          std::string_view salt = "saltsaltsaltsalt", unsigned m = 64,
                          unsigned t = 1) {
  // The library's length includes the terminating NUL; the string is cut back to its text below.
  std::string enc(argon2_encodedlen(t, m, 1, salt.size(), out_len, type), '\0');
  const int rc = argon2_hash(t, m, 1, pin.data(), pin.size(), salt.data(), salt.size(), nullptr,
                             out_len, enc.data(), enc.size(), type, ARGON2_VERSION_13);
  // Throws because ASSERT macros cannot be used in a function that returns a value.
  if (rc != ARGON2_OK) throw std::runtime_error(argon2_error_message(rc));
  enc.resize(std::strlen(enc.c_str()));
  return enc;
}

// Type, memory and passes are taken from the string, so hashes made with other settings still
// verify. Only the output length is bounded: 10 and 64 bytes pass, while 9 and 65 fail even with
// the right PIN.
TEST(VerifyPinHash, FollowsWhatTheStringNamesWithinTheOutputBounds) {
  struct Case {
    const char* what;
    std::string phc;
    bool expect;
  };
  const std::vector<Case> cases = {
      {"argon2id, small memory", reference_phc(Argon2_id, "1234", 32), true},
      {"argon2i", reference_phc(Argon2_i, "1234", 32), true},
      {"argon2d", reference_phc(Argon2_d, "1234", 32), true},
      {"output of 10 bytes", reference_phc(Argon2_id, "1234", 10), true},
      {"output of 64 bytes", reference_phc(Argon2_id, "1234", 64), true},
      {"output of 9 bytes", reference_phc(Argon2_id, "1234", 9), false},
      {"output of 65 bytes", reference_phc(Argon2_id, "1234", 65), false},
      {"other PIN", reference_phc(Argon2_id, "4321", 32), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_pin_hash("1234", c.phc), c.expect) << c.what << ": " << c.phc;
  }
}

TEST(VerifyPinHash, DamagedStringsAreWrongPins) {
  auto good = hash_pin("1234");
  ASSERT_TRUE(good);
  const std::string phc = *good;
  ASSERT_TRUE(verify_pin_hash("1234", phc));

  // Characters in the middle of each field, whose bits all count.
  auto flip = [](std::string s, std::size_t at) {
    // Picks a character that differs from the present one, so the string really changes.
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
  };
  const std::string flipped_hash = flip(phc, phc.size() - 20);
  // The last '$' separates salt from hash; ten characters before it lies inside the 22 of the
  // salt.
  const std::string flipped_salt = flip(phc, phc.rfind('$') - 10);
  std::string algorithm = phc;
  // Starts at 1 to keep the leading '$' and replaces the eight characters of "argon2id".
  algorithm.replace(1, 8, "argon2x");

  // None of these may throw or verify. The NUL in the last entry would end the text early for code
  // that treats it as a C string.
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"empty", ""},
      {"text", "1234"},
      {"trailing line feed", phc + "\n"},
      {"leading blank", " " + phc},
      {"unknown algorithm", algorithm},
      {"other scheme", "$scrypt$ln=16,r=8,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA"},
      {"bad parameter", std::regex_replace(phc, std::regex("m=19456"), "m=lots")},
      {"parameters missing", std::regex_replace(phc, std::regex(R"(\$m=19456,t=2,p=1)"), "")},
      {"salt changed", flipped_salt},
      {"hash changed", flipped_hash},
      {"hash cut", phc.substr(0, phc.size() - 20)},
      {"truncated file", phc.substr(0, phc.size() / 2)},
      {"embedded NUL", phc.substr(0, 10) + std::string(1, '\0') + phc.substr(10)},
  };
  for (const auto& [what, text] : damaged) {
    EXPECT_FALSE(verify_pin_hash("1234", text)) << what;
  }
}

TEST(PinLockoutRules, RefusalCountsDownTheWholeSecondsLeft) {
  const PinLockout::TimePoint t0 = PinLockout::TimePoint{} + 1h;
  PinLockout lockout;
  EXPECT_EQ(pin_lockout_refusal(lockout, t0), std::nullopt);
  lockout.locked_at = t0;
  // The rest is rounded up, so 0 is never shown: after 999 ms, 29.001 s remain and 30 is shown;
  // after 1000 ms, exactly 29. A clock reading 5 s before the start would give 35 and is held to
  // 30.
  const std::vector<std::pair<std::chrono::milliseconds, std::optional<std::string>>> table = {
      {0ms, "嘗試次數過多，請於 30 秒後再試"},
      {999ms, "嘗試次數過多，請於 30 秒後再試"},
      {1000ms, "嘗試次數過多，請於 29 秒後再試"},
      {29'999ms, "嘗試次數過多，請於 1 秒後再試"},
      {30'000ms, std::nullopt},
      {3'600'000ms, std::nullopt},
      {-5000ms, "嘗試次數過多，請於 30 秒後再試"},  // a clock that reads earlier
  };
  for (const auto& [elapsed, expect] : table) {
    EXPECT_EQ(pin_lockout_refusal(lockout, t0 + elapsed), expect) << elapsed.count() << " ms";
  }
}

// A record written by one process and taken back by the next, the wall clock having moved by
// `gap` in between (the monotonic clocks of the two processes share nothing).
TEST(PinLockoutRules, ARecordCarriesTheCountAndTheLockoutLeftToTheNextProcess) {
  const PinLockout::WallTimePoint wall0{std::chrono::hours(24 * 20000)};
  const PinLockout::TimePoint mono0 = PinLockout::TimePoint{} + 1h;
  struct Case {
    const char* what;
    std::uint32_t failures;
    bool locked;
    std::chrono::milliseconds gap;
    std::uint32_t failures_after;
    std::chrono::seconds left_after;
  };
  // With 12.5 s gone, 17.5 s remain, rounded up to 18. After 31 s the lockout is over, but the
  // count of 6 stays. A wall clock set back gives the full 30 s, not an hour more.
  const std::vector<Case> cases = {
      {"three wrong, no lockout", 3, false, 5min, 3, 0s},
      {"lockout, restarted at once", 5, true, 0ms, 5, 30s},
      {"lockout, restarted 12.5 s later", 5, true, 12'500ms, 5, 18s},
      {"lockout over while closed", 6, true, 31s, 6, 0s},
      {"wall clock set back an hour", 5, true, -1h, 5, 30s},
  };
  for (const auto& c : cases) {
    PinLockout before;
    before.now = [&] { return mono0; };
    before.wall_now = [&] { return wall0; };
    before.failed_attempts = c.failures;
    if (c.locked) before.locked_at = mono0;
    const std::string record = pin_lockout_record(before);

    PinLockout after;
    // This clock starts far below `mono0`, so the elapsed time can only come from the wall time in
    // the record.
    const PinLockout::TimePoint mono1 = PinLockout::TimePoint{} + 5s;  // a fresh boot's clock
    after.now = [&] { return mono1; };
    after.wall_now = [&] { return wall0 + c.gap; };
    ASSERT_TRUE(restore_pin_lockout(after, record)) << c.what << ": " << record;
    EXPECT_EQ(after.failed_attempts, c.failures_after) << c.what;
    EXPECT_EQ(pin_lockout_left(after, mono1), c.left_after) << c.what;
    // The case split keeps 5u - 6 from wrapping round to a huge unsigned number.
    EXPECT_EQ(pin_attempts_left(after), c.failures >= 5 ? 0u : 5u - c.failures) << c.what;
  }
  // A record is taken whole or not at all: missing, extra, negative and non-numeric fields are
  // refused, as is a count too large for 32 bits. The starting count of 2 shows that a refusal
  // neither overwrites nor clears it.
  for (const char* bad : {"", "5", "5 ", "x 0", "5 -3", "5 0 1", "-1 0", "99999999999 0"}) {
    PinLockout lockout;
    lockout.failed_attempts = 2;
    EXPECT_FALSE(restore_pin_lockout(lockout, bad)) << bad;
    EXPECT_EQ(lockout.failed_attempts, 2u) << bad;
  }
}

TEST(PinLockoutRules, FifthFailureAndEveryOneAfterStartALockout) {
  const PinLockout::TimePoint t0 = PinLockout::TimePoint{} + 1h;
  PinLockout lockout;
  for (int i = 1; i <= 4; ++i) {
    count_pin_failure(lockout, t0 + i * 1s);
    EXPECT_FALSE(lockout.locked_at) << i;
  }
  count_pin_failure(lockout, t0 + 5s);
  EXPECT_EQ(lockout.locked_at, t0 + 5s);
  // 35 s after the lockout began it has run out, but the count has not been cleared, so this
  // single failure starts a new one from its own time.
  count_pin_failure(lockout, t0 + 40s);
  EXPECT_EQ(lockout.failed_attempts, 6u);
  EXPECT_EQ(lockout.locked_at, t0 + 40s);
  reset_pin_lockout(lockout);
  EXPECT_EQ(lockout.failed_attempts, 0u);
  EXPECT_FALSE(lockout.locked_at);
}

// ---- the argon2 command-line tool agrees with our strings -----------------------------------

std::optional<std::string> b64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  // Each character adds six bits and each full eight leave as a byte: 22 characters give 132 bits,
  // so 16 bytes and 4 spare bits that are dropped. Old bits shift out of the top of `buffer`,
  // which is well defined for unsigned. Any character outside the alphabet, '=' included, gives
  // nullopt.
  for (char c : text) {
    const auto v = alphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// Runs argv with `input` on stdin; its stdout, or nullopt when it did not exit with 0.
std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    const std::string& input) {
  // `execvp` wants non-const pointers ending in a null one. They point into `argv`, which outlives
  // the call.
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child must not hold the write end of its own input, or it would never see end of file.
    close(in[1]);
    close(out[0]);
    execvp(args[0], args.data());
    // Reached only if the program could not be started. `_exit` skips the parent's exit handlers
    // and buffered output copied by the fork; 127 makes the caller get nullopt.
    _exit(127);
  }
  close(in[0]);
  // If the parent kept this end open, the read loop below would never see end of file.
  close(out[1]);
  (void)!write(in[1], input.data(), input.size());
  // Ends the tool's input; it reads the PIN up to end of file.
  close(in[1]);
  std::string output;
  std::array<char, 512> buf{};
  ssize_t n;
  while ((n = read(out[0], buf.data(), buf.size())) > 0)
    output.append(buf.data(), static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  // Collects the child so that no zombie process is left, and gives its exit status.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // The tool ends its line with a line feed, which is not part of the string.
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
    output.pop_back();
  return output;
}

bool argon2_tool_present() {
  // A cheap hash serves as the probe: one pass over 64 KiB.
  return run_tool({"argon2", "saltsaltsalt", "-id", "-t", "1", "-k", "64", "-e"}, "x").has_value();
}

TEST(PinHashInterop, TheArgon2ToolComputesTheSameStringForTheSamePin) {
  if (!argon2_tool_present()) GTEST_SKIP() << "the argon2 tool is not installed";
  // The tool takes the salt as an argument, so draw until the salt holds no NUL byte.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto phc = hash_pin("97531");
    ASSERT_TRUE(phc);
    // The salt lies between the '$' after "p=1" and the next one.
    const auto salt_start = phc->find('$', phc->find("p=1")) + 1;
    const auto salt_end = phc->find('$', salt_start);
    auto salt = b64_decode(std::string_view(*phc).substr(salt_start, salt_end - salt_start));
    ASSERT_TRUE(salt);
    ASSERT_EQ(salt->size(), 16u);
    // An argument ends at its first NUL. Sixteen random bytes hold one about 6 times in 100, so
    // twenty draws are ample.
    if (salt->find('\0') != std::string::npos) continue;
    // Passes, memory in KiB, lanes and output length repeat those of `hash_pin`; with the same
    // salt the two strings must then match character for character.
    auto tool = run_tool(
        {"argon2", *salt, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-e"}, "97531");
    ASSERT_TRUE(tool);
    EXPECT_EQ(*tool, *phc);
    return;
  }
  FAIL() << "every salt drawn held a NUL byte";
}

TEST(PinHashInterop, StringsOfTheArgon2ToolVerify) {
  if (!argon2_tool_present()) GTEST_SKIP() << "the argon2 tool is not installed";
  // The opposite direction, with a salt length, passes and memory that `hash_pin` does not use, so
  // verifying has to follow the string.
  auto tool = run_tool({"argon2", "pepperpepper", "-id", "-t", "3", "-k", "1024", "-e"}, "6060");
  ASSERT_TRUE(tool);
  EXPECT_TRUE(verify_pin_hash("6060", *tool)) << *tool;
  EXPECT_FALSE(verify_pin_hash("6061", *tool));
}

}  // namespace
}  // namespace qjv
