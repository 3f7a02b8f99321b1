// The command table. Each subsystem implements its handlers in its own file of this folder and
// replaces `not_implemented` on its lines here.
#include "commands/auth_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/export_commands.hpp"
#include "commands/lan_commands.hpp"
#include "commands/model_commands.hpp"
#include "commands/pref_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/row_commands.hpp"
#include "commands/run_commands.hpp"
#include "commands/system_commands.hpp"

namespace qjv {

namespace {

// Aliases for the columns of the entries below. OptText is the only type whose key the page may
// leave out or send as null; with the others, either one is refused before the handler runs.
constexpr auto Text = ArgType::Text;
constexpr auto Bool = ArgType::Bool;
constexpr auto U16 = ArgType::U16;
constexpr auto OptText = ArgType::OptionalText;
constexpr auto Texts = ArgType::TextList;
constexpr auto Rows = ArgType::RowList;
constexpr auto TextMap = ArgType::TextMap;
// Sync runs the handler on the thread that called dispatch_command, which waits for it to end;
// Async moves it to the runtime. biometric_unlock blocks on a future until the prompt is answered,
// so as Sync it would hold up the caller for that long.
constexpr auto Sync = RunKind::Sync;
constexpr auto Async = RunKind::Async;
// With State the dispatcher refuses the command until the application state is registered, so a
// handler may use ctx.state without a null check, as auth_status does. With NoState ctx.state is
// null even after registration; the exports therefore ask the registry themselves and cope with an
// empty answer.
constexpr bool State = true;
constexpr bool NoState = false;

// Built on the first call as a function-local static, whose initialisation the language guards
// against concurrent first calls. The vector is const, so its entries never move: find_command
// returns pointers into it, and an async task keeps one after dispatch_command has returned.
const std::vector<CommandSpec>& table() {
  // The argument keys and types must match the getter calls in the handler: a mismatch compiles
  // and shows only as a std::logic_error when the handler runs. Arguments decode in the order
  // listed, so change_pin called with neither key reports oldPin. A name listed twice would
  // compile too, but find_command would only reach the first entry.
  static const std::vector<CommandSpec> commands = {
      // Projects, images and rows.
      {"create_project", {{"name", Text}}, Sync, State, create_project_command},
      {"list_projects", {}, Sync, State, list_projects_command},
      {"rename_project",
       {{"projectId", Text}, {"name", Text}},
       Sync,
       State,
       rename_project_command},
      {"delete_project", {{"projectId", Text}}, Sync, State, delete_project_command},
      {"upload_files",
       {{"projectId", Text}, {"filePaths", Texts}},
       Async,
       State,
       upload_files_command},
      {"get_image_data",
       {{"projectId", Text}, {"filename", Text}},
       Sync,
       State,
       get_image_data_command},
      {"delete_result", {{"projectId", Text}, {"rowId", Text}}, Sync, State, delete_result_command},
      {"update_result",
       {{"projectId", Text}, {"rowId", Text}, {"updates", TextMap}},
       Sync,
       State,
       update_result},
      {"delete_row", {{"projectId", Text}, {"rowId", Text}}, Sync, State, delete_row},
      {"export_csv", {{"savePath", Text}, {"content", Text}}, Sync, NoState, export_csv},
      {"export_xlsx",
       {{"savePath", Text}, {"title", OptText}, {"headers", Texts}, {"rows", Rows}},
       Sync,
       NoState,
       export_xlsx},
      // Recognition runs.
      {"start_processing", {{"projectId", Text}}, Sync, State, start_processing_command},
      {"get_status", {{"projectId", Text}}, Sync, State, get_status_command},
      {"count_pending_images", {{"projectId", Text}}, Sync, State, count_pending_images_command},
      {"get_results", {{"projectId", Text}}, Sync, State, get_results_command},
      // Local model.
      {"list_local_models", {}, Sync, State, list_local_models},
      {"delete_local_model", {{"modelId", Text}}, Sync, State, delete_local_model},
      {"start_model_download", {{"modelId", Text}}, Async, State, start_model_download},
      {"cancel_model_download", {{"modelId", Text}}, Sync, State, cancel_model_download},
      {"activate_local_model", {{"modelId", Text}}, Sync, State, activate_local_model},
      {"deactivate_local_model", {}, Sync, State, deactivate_local_model},
      {"is_local_model_active", {}, Sync, State, is_local_model_active},
      {"get_active_local_model_id", {}, Sync, State, get_active_local_model_id},
      {"set_escalation_enabled", {{"enabled", Bool}}, Sync, State, set_escalation_enabled},
      {"get_escalation_enabled", {}, Sync, State, get_escalation_enabled},
      // LAN server.
      {"lan_get_config", {}, Sync, State, lan_get_config},
      {"lan_set_config",
       {{"enabled", Bool}, {"port", U16}, {"webhookUrl", OptText}},
       Sync,
       State,
       lan_set_config},
      {"lan_status", {}, Sync, State, lan_status},
      {"lan_qr", {{"ip", Text}}, Sync, State, lan_qr},
      // Lock and preferences.
      {"auth_status", {}, Sync, State, auth_status},
      {"setup_pin", {{"pin", Text}}, Sync, State, setup_pin},
      {"verify_pin", {{"pin", Text}}, Sync, State, verify_pin},
      {"change_pin", {{"oldPin", Text}, {"newPin", Text}}, Sync, State, change_pin},
      {"biometric_unlock", {}, Async, State, biometric_unlock},
      {"set_biometric_enabled", {{"enabled", Bool}}, Sync, State, set_biometric_enabled},
      {"is_onboarding_done", {}, Sync, State, is_onboarding_done},
      {"mark_onboarding_done", {}, Sync, State, mark_onboarding_done},
      {"get_notifications_enabled", {}, Sync, State, get_notifications_enabled},
      {"set_notifications_enabled", {{"enabled", Bool}}, Sync, State, set_notifications_enabled},
      {"notification_permission", {}, Sync, NoState, notification_permission},
      {"open_notification_settings", {}, Sync, NoState, open_notification_settings},
      // System, links and updates.
      {"open_external_url", {{"url", Text}}, Sync, NoState, open_external_url},
      {"get_system_info", {}, Sync, NoState, get_system_info},
      {"check_for_update", {}, Async, NoState, check_for_update},
      {"download_and_install_update", {}, Async, NoState, download_and_install_update},
      {"restart_app", {}, Async, NoState, restart_app},
  };
  return commands;
}

}  // namespace

// The span owns nothing; it views the static vector, so callers may keep it, and pointers to its
// entries, after this returns.
std::span<const CommandSpec> command_table() {
  return table();
}

}  // namespace qjv
