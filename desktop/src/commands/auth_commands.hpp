#pragma once
// The lock: PIN set-up, verification and change, biometric unlock, and the lock state.
#include "auth/pin.hpp"
#include "commands/command.hpp"

namespace qjv {

// AuthStatus: pin_set, biometric_available, biometric_enabled, unlocked, pin_damaged,
// pin_attempts_left, pin_lockout_seconds (in this order).
CommandReply auth_status(const CommandContext& ctx);
CommandReply setup_pin(const CommandContext& ctx);
// true: correct, now unlocked; false: wrong. Refused during a lockout.
CommandReply verify_pin(const CommandContext& ctx);
CommandReply change_pin(const CommandContext& ctx);
// Runs the biometric prompt on the blocking pool; true unlocks.
CommandReply biometric_unlock(const CommandContext& ctx);

}  // namespace qjv
