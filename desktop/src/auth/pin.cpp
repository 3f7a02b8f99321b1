#include "auth/pin.hpp"

#include <argon2.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <regex>
#include <system_error>

#include <fmt/format.h>

#include "qjv/project.hpp"
#include "qjv/text.hpp"

namespace qjv {

namespace {

constexpr std::size_t kMinPinChars = 4;
constexpr std::size_t kMaxPinChars = 8;
constexpr std::size_t kMinOutputBytes = 10;
constexpr std::size_t kMaxOutputBytes = 64;

Status<> fill_random(unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  return ok();
}

std::optional<argon2_type> phc_algorithm(std::string_view phc) {
  if (phc.starts_with("$argon2id$")) return Argon2_id;
  if (phc.starts_with("$argon2i$")) return Argon2_i;
  if (phc.starts_with("$argon2d$")) return Argon2_d;
  return std::nullopt;
}

// Bytes encoded by the unpadded B64 text of a PHC string's last field; nullopt when no length
// of bytes encodes to that many characters.
std::optional<std::size_t> phc_output_bytes(std::string_view phc) {
  const auto dollar = phc.rfind('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  const std::size_t chars = phc.size() - dollar - 1;
  if (chars % 4 == 1) return std::nullopt;
  return chars * 3 / 4;
}

// The shape of every hash hash_pin writes: Argon2id, version 19, a 16-byte salt, a 32-byte
// output (the parameters may differ in hashes an older release wrote).
bool written_by_hash_pin(std::string_view stored) {
  static const std::regex shape(
      R"(\$argon2id\$v=19\$m=[0-9]+,t=[0-9]+,p=[0-9]+\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  return std::regex_match(stored.begin(), stored.end(), shape);
}

template <typename Int>
std::optional<Int> whole_number(std::string_view text) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

bool is_pin_set(const std::filesystem::path& vlm_config_path) {
  std::error_code ec;
  const auto st = std::filesystem::status(
      std::filesystem::path(vlm_config_path).replace_filename(std::string(kPinFileName)), ec);
  return !ec && std::filesystem::exists(st);
}

Status<> validate_pin_format(std::string_view pin) {
  const std::size_t chars = unicode::length(pin);
  if (chars < kMinPinChars || chars > kMaxPinChars) {
    return fail(fmt::format("PIN 碼長度需為 {}–{} 位數字", kMinPinChars, kMaxPinChars));
  }
  for (char c : pin) {
    if (c < '0' || c > '9') return fail("PIN 碼只能包含數字");
  }
  return ok();
}

Result<std::string> hash_pin(std::string_view pin) {
  unsigned char salt[kPinSaltBytes];
  if (auto drawn = fill_random(salt, sizeof salt); !drawn) {
    return fail(fmt::format("無法產生亂數鹽值：{}", drawn.error()));
  }
  std::string encoded(argon2_encodedlen(kPinPasses, kPinMemoryKib, kPinLanes, kPinSaltBytes,
                                        kPinHashBytes, Argon2_id),
                      '\0');
  const int rc =
      argon2id_hash_encoded(kPinPasses, kPinMemoryKib, kPinLanes, pin.data(), pin.size(), salt,
                            sizeof salt, kPinHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(std::string(argon2_error_message(rc)));
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

bool verify_pin_hash(std::string_view pin, std::string_view stored) {
  const auto algorithm = phc_algorithm(stored);
  if (!algorithm || stored.find('\0') != std::string_view::npos) return false;
  const auto output = phc_output_bytes(stored);
  if (!output || *output < kMinOutputBytes || *output > kMaxOutputBytes) return false;
  // argon2_verify parses the string, recomputes with what it names and compares the outputs
  // in constant time.
  const std::string phc(stored);
  return argon2_verify(phc.c_str(), pin.data(), pin.size(), *algorithm) == ARGON2_OK;
}

PinCheck check_pin_hash(std::string_view pin, std::string_view stored) {
  if (verify_pin_hash(pin, stored)) return PinCheck::Match;
  return written_by_hash_pin(stored) ? PinCheck::Mismatch : PinCheck::Damaged;
}

bool pin_file_whole(const std::filesystem::path& pin_file) {
  auto stored = read_plain_file(pin_file);
  return !stored || written_by_hash_pin(*stored);
}

std::chrono::seconds pin_lockout_left(const PinLockout& lockout, PinLockout::TimePoint now) {
  if (!lockout.locked_at) return std::chrono::seconds(0);
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *lockout.locked_at);
  const auto whole = std::max(elapsed, std::chrono::seconds(0));
  return whole >= kPinLockoutDuration ? std::chrono::seconds(0) : kPinLockoutDuration - whole;
}

std::optional<std::string> pin_lockout_refusal(const PinLockout& lockout,
                                               PinLockout::TimePoint now) {
  const auto left = pin_lockout_left(lockout, now);
  if (left.count() == 0) return std::nullopt;
  return fmt::format("嘗試次數過多，請於 {} 秒後再試", left.count());
}

std::uint32_t pin_attempts_left(const PinLockout& lockout) {
  return lockout.failed_attempts >= kPinMaxFailures ? 0 : kPinMaxFailures - lockout.failed_attempts;
}

void count_pin_failure(PinLockout& lockout, PinLockout::TimePoint now) {
  if (lockout.failed_attempts < UINT32_MAX) ++lockout.failed_attempts;
  if (lockout.failed_attempts >= kPinMaxFailures) lockout.locked_at = now;
}

void reset_pin_lockout(PinLockout& lockout) {
  lockout.failed_attempts = 0;
  lockout.locked_at.reset();
}

std::string pin_lockout_record(const PinLockout& lockout) {
  using std::chrono::milliseconds;
  long long began = 0;
  if (lockout.locked_at) {
    const auto wall = lockout.wall_now() - (lockout.now() - *lockout.locked_at);
    began = std::chrono::duration_cast<milliseconds>(wall.time_since_epoch()).count();
  }
  return fmt::format("{} {}", lockout.failed_attempts, began);
}

void load_pin_lockout(const AppState& state) {
  auto record = read_plain_file(state.data_file(kPinLockoutFileName));
  if (!record) return;
  pin_lockout().with([&](PinLockout& lockout) { restore_pin_lockout(lockout, *record); });
}

bool restore_pin_lockout(PinLockout& lockout, std::string_view record) {
  const auto space = record.find(' ');
  if (space == std::string_view::npos) return false;
  const auto failed = whole_number<std::uint32_t>(record.substr(0, space));
  const auto began = whole_number<long long>(record.substr(space + 1));
  if (!failed || !began || *began < 0) return false;
  lockout.failed_attempts = *failed;
  lockout.locked_at.reset();
  if (*began > 0) {
    const PinLockout::WallTimePoint start{std::chrono::milliseconds(*began)};
    // A wall clock set back since gives the whole lockout again, never more.
    const auto elapsed = std::clamp<std::chrono::system_clock::duration>(
        lockout.wall_now() - start, std::chrono::system_clock::duration::zero(),
        kPinLockoutDuration);
    lockout.locked_at =
        lockout.now() - std::chrono::duration_cast<PinLockout::Clock::duration>(elapsed);
  }
  return true;
}

}  // namespace qjv
