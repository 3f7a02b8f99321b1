#pragma once
// The PIN: its format rules, its Argon2id PHC hash in `.pin_hash`, and the attempt limiter.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "qjv/common.hpp"

namespace qjv {

inline constexpr std::string_view kPinFileName = ".pin_hash";
// The attempt limiter's record, beside the PIN (pin_lockout_record).
inline constexpr std::string_view kPinLockoutFileName = ".pin_lockout";

// Argon2id parameters of every new hash: 19 MiB, two passes, one lane, 16-byte salt, 32-byte
// output.
inline constexpr unsigned kPinMemoryKib = 19456;
inline constexpr unsigned kPinPasses = 2;
inline constexpr unsigned kPinLanes = 1;
inline constexpr std::size_t kPinSaltBytes = 16;
inline constexpr std::size_t kPinHashBytes = 32;

// Consecutive wrong PINs that start a lockout, and how long it lasts.
inline constexpr std::uint32_t kPinMaxFailures = 5;
inline constexpr std::chrono::seconds kPinLockoutDuration{30};

// True exactly when the metadata of `.pin_hash`, the sibling of vlm_config.json, can be read.
bool is_pin_set(const std::filesystem::path& vlm_config_path);

// 4 to 8 characters (Unicode characters, not bytes), each an ASCII digit; the length rule is
// checked first.
Status<> validate_pin_format(std::string_view pin);

// A PHC string of the PIN's Argon2id hash under a fresh salt from the system random source.
Result<std::string> hash_pin(std::string_view pin);

// Recomputes the hash the stored PHC string describes (its algorithm, version, parameters, salt
// and output length) over `pin` and compares in constant time. Anything that does not parse or
// compute, and output lengths outside 10 to 64 bytes, give false.
bool verify_pin_hash(std::string_view pin, std::string_view stored);

// What a PIN check found. A stored text that is not a hash as hash_pin writes it (empty, cut,
// garbled around its fields) is damaged: no PIN can match it, so it is said plainly instead of
// counted as a wrong PIN, and a new PIN may be set over it.
enum class PinCheck { Match, Mismatch, Damaged };
PinCheck check_pin_hash(std::string_view pin, std::string_view stored);
// False for a file that reads and is not a hash as hash_pin writes it; true when it is one or
// does not read.
bool pin_file_whole(const std::filesystem::path& pin_file);

// The limiter's rules, on a record the caller holds under its mutex.
// Whole seconds a running lockout has left (30 right after it began, 1 in its last second); 0
// when none runs.
std::chrono::seconds pin_lockout_left(const PinLockout& lockout, PinLockout::TimePoint now);
// The refusal while a lockout runs ("嘗試次數過多，請於 {} 秒後再試"), else nullopt.
std::optional<std::string> pin_lockout_refusal(const PinLockout& lockout,
                                               PinLockout::TimePoint now);
// Wrong PINs in a row still allowed before a lockout; 0 during one and after it.
std::uint32_t pin_attempts_left(const PinLockout& lockout);
// One more wrong PIN; the fifth in a row, and every one after it, starts a lockout at `now`.
void count_pin_failure(PinLockout& lockout, PinLockout::TimePoint now);
// A correct PIN.
void reset_pin_lockout(PinLockout& lockout);

// The limiter as the next process takes it back: "<wrong PINs in a row> <wall-clock milliseconds
// since the epoch at which the running or last lockout began, 0 for none>", on the limiter's
// own clocks.
std::string pin_lockout_record(const PinLockout& lockout);
// Takes a record back; a lockout resumes with the time it had left, never more than a whole one
// however the wall clock moved meanwhile. A record that does not read changes nothing (false).
bool restore_pin_lockout(PinLockout& lockout, std::string_view record);
// At start-up: the process's limiter from the record beside `state`'s PIN, when there is one.
void load_pin_lockout(const AppState& state);

}  // namespace qjv
