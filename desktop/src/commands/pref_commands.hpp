#pragma once
// Preferences and the notification commands; none of them checks the lock state.
#include "commands/command.hpp"

namespace qjv {

CommandReply set_biometric_enabled(const CommandContext& ctx);
CommandReply is_onboarding_done(const CommandContext& ctx);
CommandReply mark_onboarding_done(const CommandContext& ctx);
CommandReply get_notifications_enabled(const CommandContext& ctx);
CommandReply set_notifications_enabled(const CommandContext& ctx);
// Always "granted": notifications need no permission here.
CommandReply notification_permission(const CommandContext& ctx);
// Opens the desktop's notification settings; a failure is only logged.
CommandReply open_notification_settings(const CommandContext& ctx);
CommandReply get_escalation_enabled(const CommandContext& ctx);

}  // namespace qjv
