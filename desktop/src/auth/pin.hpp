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

// The limiter's rules, on a record the caller holds under its mutex.
// The refusal while a lockout runs ("Too many attempts. Try again in {}s"), else nullopt.
std::optional<std::string> pin_lockout_refusal(const PinLockout& lockout,
                                               PinLockout::TimePoint now);
// One more wrong PIN; the fifth in a row, and every one after it, starts a lockout at `now`.
void count_pin_failure(PinLockout& lockout, PinLockout::TimePoint now);
// A correct PIN.
void reset_pin_lockout(PinLockout& lockout);

}  // namespace qjv
