#include "commands/auth_commands.hpp"

#include <exception>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "auth/biometric.hpp"
#include "prefs/prefs.hpp"
#include "qjv/project.hpp"

namespace qjv {

namespace {

constexpr const char* kPinAlreadySet = "PIN 碼已設定";
constexpr const char* kPinNotSet = "尚未設定 PIN 碼";
constexpr const char* kWrongCurrentPin = "目前的 PIN 碼不正確";
constexpr const char* kPinFileDamaged = "PIN 碼檔案已損毀，無法驗證 PIN 碼；請設定新的 PIN 碼";

std::filesystem::path pin_file(const AppState& state) {
  return state.data_file(kPinFileName);
}

Status<> store_new_pin(const AppState& state, std::string_view pin) {
  if (auto format = validate_pin_format(pin); !format) return format;
  auto phc = hash_pin(pin);
  if (!phc) return fail(std::move(phc).error());
  return write_private_file(pin_file(state), *phc);
}

// The limiter as the next launch takes it back; a limiter at rest leaves no record. A record that
// cannot be written leaves the limiter of this process as strict as ever.
void keep_pin_lockout(const AppState& state, const PinLockout& lockout) {
  const auto file = state.data_file(kPinLockoutFileName);
  if (lockout.failed_attempts == 0 && !lockout.locked_at) {
    (void)remove_pref_file(file);
  } else {
    (void)write_private_file(file, pin_lockout_record(lockout));
  }
}

}  // namespace

CommandReply auth_status(const CommandContext& ctx) {
  const bool available = biometric_available();
  nlohmann::ordered_json reply;
  reply["pin_set"] = is_pin_set(ctx.state->vlm_config_path);
  reply["biometric_available"] = available;
  reply["biometric_enabled"] = available && pref_present(ctx.state->data_file(kPrefBiometricFile));
  reply["unlocked"] = ctx.state->unlocked.load();
  // What the lock screen says before and after a try: a damaged PIN file, the wrong PINs left
  // before a lockout, the seconds a running one has left.
  reply["pin_damaged"] = !pin_file_whole(pin_file(*ctx.state));
  pin_lockout().with([&](PinLockout& lockout) {
    reply["pin_attempts_left"] = pin_attempts_left(lockout);
    reply["pin_lockout_seconds"] = pin_lockout_left(lockout, lockout.now()).count();
  });
  return reply;
}

CommandReply setup_pin(const CommandContext& ctx) {
  // A damaged PIN file guards nothing (removing it would leave the application open): once the
  // application has said so, a new PIN may replace it.
  if (is_pin_set(ctx.state->vlm_config_path) && pin_file_whole(pin_file(*ctx.state))) {
    return fail(kPinAlreadySet);
  }
  if (auto stored = store_new_pin(*ctx.state, ctx.args.text("pin")); !stored) {
    return fail(std::move(stored).error());
  }
  ctx.state->unlocked.store(true);
  return nlohmann::ordered_json(nullptr);
}

// The limiter's mutex stays held through the file read and the hash computation, so two
// attempts never interleave.
CommandReply verify_pin(const CommandContext& ctx) {
  return pin_lockout().with([&](PinLockout& lockout) -> CommandReply {
    if (auto refusal = pin_lockout_refusal(lockout, lockout.now())) return fail(*refusal);
    auto stored = read_plain_file(pin_file(*ctx.state));
    if (!stored) return fail(kPinNotSet);
    const PinCheck check = check_pin_hash(ctx.args.text("pin"), *stored);
    if (check == PinCheck::Damaged) return fail(kPinFileDamaged);
    if (check == PinCheck::Mismatch) {
      count_pin_failure(lockout, lockout.now());
      keep_pin_lockout(*ctx.state, lockout);
      return nlohmann::ordered_json(false);
    }
    reset_pin_lockout(lockout);
    keep_pin_lockout(*ctx.state, lockout);
    ctx.state->unlocked.store(true);
    return nlohmann::ordered_json(true);
  });
}

CommandReply change_pin(const CommandContext& ctx) {
  return pin_lockout().with([&](PinLockout& lockout) -> CommandReply {
    if (auto refusal = pin_lockout_refusal(lockout, lockout.now())) return fail(*refusal);
    auto stored = read_plain_file(pin_file(*ctx.state));
    if (!stored) return fail(kPinNotSet);
    const PinCheck check = check_pin_hash(ctx.args.text("oldPin"), *stored);
    if (check == PinCheck::Damaged) return fail(kPinFileDamaged);
    if (check == PinCheck::Mismatch) {
      count_pin_failure(lockout, lockout.now());
      keep_pin_lockout(*ctx.state, lockout);
      return fail(kWrongCurrentPin);
    }
    reset_pin_lockout(lockout);
    keep_pin_lockout(*ctx.state, lockout);
    if (auto written = store_new_pin(*ctx.state, ctx.args.text("newPin")); !written) {
      return fail(std::move(written).error());
    }
    return nlohmann::ordered_json(nullptr);
  });
}

CommandReply biometric_unlock(const CommandContext& ctx) {
  if (!pref_present(ctx.state->data_file(kPrefBiometricFile)) || !biometric_available()) {
    return fail(std::string(kBiometricUnavailable));
  }
  // Only the task holds the promise: a task the runtime drops breaks it instead of leaving
  // this wait hanging.
  auto promise = std::make_shared<std::promise<bool>>();
  auto answer = promise->get_future();
  ctx.app.runtime.spawn_blocking([promise = std::move(promise)] {
    try {
      promise->set_value(prompt_touch_id());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  bool authenticated = false;
  try {
    authenticated = answer.get();
  } catch (const std::exception& e) {
    return fail(fmt::format("biometric prompt task failed: {}", e.what()));
  }
  if (authenticated) ctx.state->unlocked.store(true);
  return nlohmann::ordered_json(authenticated);
}

}  // namespace qjv
