/*
 * Keeps small preferences as one file each and answers reads from those files, except the
 * escalation flag, which comes from the configuration in memory. The setters pass their write or
 * removal through one helper, so the page sees either null or the error text. Nothing is cached
 * here: each file-backed read goes back to the file.
 */
#include "commands/pref_commands.hpp"

#include <cstdio>

#include "auth/biometric.hpp"
#include "prefs/notification_settings.hpp"
#include "prefs/prefs.hpp"

namespace qjv {

namespace {

std::filesystem::path pref_path(const CommandContext& ctx, std::string_view key) {
  return ctx.state->data_file(pref_file_name(key));
}

// Success carries no data, so it becomes JSON null; an error is moved on as the reply's failure.
CommandReply null_or(Status<> status) {
  if (!status) return fail(std::move(status).error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

CommandReply set_biometric_enabled(const CommandContext& ctx) {
  const auto file = ctx.state->data_file(kPrefBiometricFile);
  // Turning off returns before the availability check, so it still works on a machine where
  // biometrics are unavailable.
  if (!ctx.args.boolean("enabled")) return null_or(remove_pref_file(file));
  if (!biometric_available()) return fail(std::string(kBiometricUnavailable));
  return null_or(write_private_file(file, "1"));
}

CommandReply is_onboarding_done(const CommandContext& ctx) {
  return nlohmann::ordered_json(pref_present(pref_path(ctx, kPrefOnboardingDone)));
}

CommandReply mark_onboarding_done(const CommandContext& ctx) {
  return null_or(write_pref_file(pref_path(ctx, kPrefOnboardingDone), "1"));
}

CommandReply get_notifications_enabled(const CommandContext& ctx) {
  return nlohmann::ordered_json(read_pref_flag(pref_path(ctx, kPrefNotificationsEnabled)));
}

CommandReply set_notifications_enabled(const CommandContext& ctx) {
  // Off is stored as "0" instead of by removing the file, unlike the biometric switch above.
  return null_or(write_pref_file(pref_path(ctx, kPrefNotificationsEnabled),
                                 ctx.args.boolean("enabled") ? "1" : "0"));
}

CommandReply notification_permission(const CommandContext&) {
  return nlohmann::ordered_json("granted");
}

CommandReply open_notification_settings(const CommandContext&) {
  if (auto opened = open_desktop_notification_settings(); !opened) {
    std::fprintf(stderr, "open notification settings failed: %s\n", opened.error().c_str());
  }
  return nlohmann::ordered_json(nullptr);
}

CommandReply get_escalation_enabled(const CommandContext& ctx) {
  // Only the flag is copied out, so no reference to the shared configuration leaves `with`.
  return nlohmann::ordered_json(
      ctx.state->vlm_config.with([](const VLMConfig& c) { return c.escalation_enabled; }));
}

}  // namespace qjv
