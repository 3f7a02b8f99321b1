/*
 * Pins down the command table and the dispatch path built on it. The CommandTable tests read the
 * table directly for names, run kind, need of state and argument order. The Dispatcher tests send
 * invocations through a headless TestApp and compare the replies as text, so wording and key order
 * are fixed along with the values. Together they hold a sequence: missing state is refused before
 * arguments are decoded, and an argument that does not decode is refused in place of a handler's
 * answer. The last test fixes the threads: a sync command has replied when dispatch returns, an
 * async one replies from another thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>

#include "commands/dispatcher.hpp"
#include "desktop/test_app.hpp"

namespace qjv {
namespace {

using nlohmann::json;
using testing::TestApp;

// A new command has to be entered in expected, and also in async_commands or stateless when it is
// of that kind. A name left out of those two sets is taken to be synchronous and to need the
// state.
TEST(CommandTable, HasTheFortyFiveCommandsWithTheirKind) {
  // These six are the commands expected to run as RunKind::Async. Three of them are in the
  // stateless set as well, because the two properties are checked independently.
  const std::set<std::string> async_commands = {
      "upload_files",     "start_model_download",        "biometric_unlock",
      "check_for_update", "download_and_install_update", "restart_app"};
  const std::set<std::string> stateless = {"export_csv",
                                           "export_xlsx",
                                           "open_external_url",
                                           "get_system_info",
                                           "notification_permission",
                                           "open_notification_settings",
                                           "check_for_update",
                                           "download_and_install_update",
                                           "restart_app"};
  const std::set<std::string> expected = {"create_project",
                                          "list_projects",
                                          "rename_project",
                                          "delete_project",
                                          "upload_files",
                                          "get_image_data",
                                          "delete_result",
                                          "update_result",
                                          "delete_row",
                                          "export_csv",
                                          "export_xlsx",
                                          "start_processing",
                                          "get_status",
                                          "count_pending_images",
                                          "get_results",
                                          "list_local_models",
                                          "delete_local_model",
                                          "start_model_download",
                                          "cancel_model_download",
                                          "activate_local_model",
                                          "deactivate_local_model",
                                          "is_local_model_active",
                                          "get_active_local_model_id",
                                          "set_escalation_enabled",
                                          "get_escalation_enabled",
                                          "lan_get_config",
                                          "lan_set_config",
                                          "lan_status",
                                          "lan_qr",
                                          "auth_status",
                                          "setup_pin",
                                          "verify_pin",
                                          "change_pin",
                                          "biometric_unlock",
                                          "set_biometric_enabled",
                                          "is_onboarding_done",
                                          "mark_onboarding_done",
                                          "get_notifications_enabled",
                                          "set_notifications_enabled",
                                          "notification_permission",
                                          "open_notification_settings",
                                          "open_external_url",
                                          "get_system_info",
                                          "check_for_update",
                                          "download_and_install_update",
                                          "restart_app"};
  // The 45 of the command table and the cancellation of a model download.
  ASSERT_EQ(expected.size(), 46u);

  // Collects the names while walking the table. insert().second is false for a name already
  // present, which is how a duplicate row is noticed; the set alone would hide it.
  std::set<std::string> seen;
  for (const auto& spec : command_table()) {
    const std::string name(spec.name);
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    // Both sides are booleans, so the check works in both directions: an async command missing
    // from the set fails, and so does a synchronous one listed in it.
    EXPECT_EQ(spec.kind == RunKind::Async, async_commands.count(name) == 1) << name;
    EXPECT_EQ(spec.needs_state, stateless.count(name) == 0) << name;
  }
  // Set equality catches a command missing from the table as well as one added to it without being
  // listed here.
  EXPECT_EQ(seen, expected);
}

TEST(CommandTable, ArgumentKeysInDecodingOrder) {
  // Copies the keys out in table order. The result of find_command is dereferenced unchecked, so
  // this may only be called with names that are in the table.
  auto keys = [](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& a : find_command(name)->args)
      out.emplace_back(a.key);
    return out;
  };
  // The vectors are compared element by element, so swapping two arguments fails even when the set
  // of keys is unchanged. The order is visible to callers: with several keys missing, the error
  // names the first one, as the change_pin case with an empty object shows below.
  EXPECT_EQ(keys("update_result"), (std::vector<std::string>{"projectId", "rowId", "updates"}));
  EXPECT_EQ(keys("export_xlsx"),
            (std::vector<std::string>{"savePath", "title", "headers", "rows"}));
  EXPECT_EQ(keys("lan_set_config"), (std::vector<std::string>{"enabled", "port", "webhookUrl"}));
  EXPECT_EQ(keys("change_pin"), (std::vector<std::string>{"oldPin", "newPin"}));
  EXPECT_EQ(keys("upload_files"), (std::vector<std::string>{"projectId", "filePaths"}));
}

// One invocation and the answer it must give. Besides the two forms noted on expected there is a
// third: a text starting with "^" means a successful reply whose JSON begins with the rest, for
// replies whose tail differs between machines.
struct DispatchCase {
  const char* label;
  const char* command;
  const char* args;      // JSON
  const char* expected;  // the whole error text, or the reply's JSON when it starts with "="
};

// Commands whose handlers are not built answer "not implemented: {name}" once their arguments
// decoded, so this table checks decoding against any command of the table.
const DispatchCase kCases[] = {
    {"unknown name", "no_such_command", "{}", "Command no_such_command not found"},
    {"case differs", "Get_Status", "{}", "Command Get_Status not found"},
    {"trailing blank", "get_status ", "{}", "Command get_status  not found"},
    {"missing key", "get_status", "{}",
     "invalid args `projectId` for command `get_status`: command get_status missing required key "
     "projectId"},
    {"first missing key in order", "change_pin", "{}",
     "invalid args `oldPin` for command `change_pin`: command change_pin missing required key "
     "oldPin"},
    {"second key missing", "change_pin", R"({"oldPin":"1234"})",
     "invalid args `newPin` for command `change_pin`: command change_pin missing required key "
     "newPin"},
    {"number for text", "verify_pin", R"({"pin":1234})",
     "invalid args `pin` for command `verify_pin`: invalid type: integer `1234`, expected a "
     "string"},
    {"null for text", "verify_pin", R"({"pin":null})",
     "invalid args `pin` for command `verify_pin`: invalid type: null, expected a string"},
    {"string for boolean", "set_escalation_enabled", R"({"enabled":"true"})",
     "invalid args `enabled` for command `set_escalation_enabled`: invalid type: string \"true\", "
     "expected a boolean"},
    {"port above u16", "lan_set_config", R"({"enabled":true,"port":70000})",
     "invalid args `port` for command `lan_set_config`: invalid value: integer `70000`, expected "
     "u16"},
    {"negative port", "lan_set_config", R"({"enabled":true,"port":-1})",
     "invalid args `port` for command `lan_set_config`: invalid value: integer `-1`, expected u16"},
    {"fractional port", "lan_set_config", R"({"enabled":true,"port":80.5})",
     "invalid args `port` for command `lan_set_config`: invalid type: floating point `80.5`, "
     "expected u16"},
    // Disabled, so no server starts; the reply's address list depends on the machine.
    {"webhookUrl missing is absent", "lan_set_config", R"({"enabled":false,"port":9898})",
     R"(^{"enabled":false,"running":false,"port":9898,"webhookUrl":"","ips":)"},
    {"webhookUrl null is absent", "lan_set_config",
     R"({"enabled":false,"port":65535,"webhookUrl":null})",
     R"(^{"enabled":false,"running":false,"port":65535,"webhookUrl":"","ips":)"},
    {"webhookUrl of the wrong type", "lan_set_config",
     R"({"enabled":false,"port":0,"webhookUrl":5})",
     "invalid args `webhookUrl` for command `lan_set_config`: invalid type: integer `5`, expected "
     "a string or null"},
    {"list with a number", "upload_files", R"({"projectId":"p","filePaths":["a",2]})",
     "invalid args `filePaths` for command `upload_files`: invalid type: integer `2`, expected a "
     "string"},
    {"string for list", "upload_files", R"({"projectId":"p","filePaths":"a"})",
     "invalid args `filePaths` for command `upload_files`: invalid type: string \"a\", expected a "
     "sequence of strings"},
    {"rows must be lists of strings", "export_xlsx",
     R"({"savePath":"/tmp/x.xlsx","headers":["h"],"rows":[["a"],"b"]})",
     "invalid args `rows` for command `export_xlsx`: invalid type: string \"b\", expected a "
     "sequence of strings"},
    {"rows accepted, title absent", "export_xlsx",
     R"({"savePath":"/nonexistent-folder/x.xlsx","headers":["h"],"rows":[["a","b"],[]]})",
     "找不到要儲存的資料夾（No such file or directory）"},
    {"object of texts with a number", "update_result",
     R"({"projectId":"p","rowId":"r","updates":{"a":"x","b":1}})",
     "invalid args `updates` for command `update_result`: invalid type: integer `1`, expected a "
     "string"},
    {"unknown keys ignored", "get_status", R"({"projectId":"p","extra":[1,2]})",
     R"(={"total":0,"preprocessed":0,"processed":0,"skipped":0,"failed":0,"status":"idle"})"},
    {"arguments not an object", "get_status", "[]",
     "invalid args `projectId` for command `get_status`: command get_status missing required key "
     "projectId"},
    {"no arguments needed", "list_projects", "null", "=[]"},
    // No update service is configured in a test run.
    {"async command", "check_for_update", "{}", "此版本未設定更新來源，無法檢查更新。"},
    {"auth_status answers its keys", "auth_status", "{}",
     R"(={"pin_set":false,"biometric_available":false,"biometric_enabled":false,"unlocked":true,)"
     R"("pin_damaged":false,"pin_attempts_left":5,"pin_lockout_seconds":0})"},
};

// Runs the whole table against one application, so the cases share its state and their order can
// matter. The lan_set_config cases that succeed, for example, leave their settings behind for the
// cases after them.
TEST(Dispatcher, DecodesStrictlyAndAnswersFixedTexts) {
  TestApp app;
  for (const auto& c : kCases) {
    // Adds the label to a failure message, since all cases fail at the same few source lines.
    SCOPED_TRACE(c.label);
    // args is parsed as JSON, not passed on as text, so "null" and "[]" reach the dispatcher as a
    // real null and a real array.
    auto result = app.invoke(c.command, json::parse(c.args));
    const std::string expected = c.expected;
    // rfind with position 0 can match only at the start, which makes it a prefix test. A text with
    // neither marker falls through to the last branch and is an expected error.
    if (expected.rfind("=", 0) == 0) {
      // ASSERT rather than EXPECT, because reading value() of a failed reply on the next line
      // would not be valid.
      ASSERT_TRUE(result.reply.ok()) << result.reply.error();
      // dump() without arguments writes compact JSON, so the comparison covers key order and the
      // absence of spaces. substr(1) drops the "=" marker.
      EXPECT_EQ(result.reply.value().dump(), expected.substr(1));
    } else if (expected.rfind("^", 0) == 0) {
      ASSERT_TRUE(result.reply.ok()) << result.reply.error();
      // Only the beginning is compared. For port 9898 the text ends at "ips":, just before the
      // list of addresses.
      EXPECT_TRUE(result.reply.value().dump().starts_with(expected.substr(1)))
          << result.reply.value().dump();
    } else {
      ASSERT_FALSE(result.reply.ok()) << result.reply.value().dump();
      EXPECT_EQ(result.reply.error(), expected);
      // found tells an unknown command from a known one that failed. "Command Get_Status not
      // found" starts with "Command ", so found must be false; "invalid args `pin` ..." does not,
      // so found must be true. A new case whose error text starts with "Command " for a known
      // command would break this rule.
      EXPECT_EQ(result.found, expected.rfind("Command ", 0) != 0);
    }
  }
}

// A raw byte payload carries no keys, so the first argument of the command is the one reported.
// The text differs from the one for a missing key, which lets a caller tell the two mistakes
// apart.
TEST(Dispatcher, BytesPayloadIsRefusedForCommandsWithArguments) {
  TestApp app;
  // The three bytes are arbitrary; the refusal is about the kind of payload and not its content.
  auto r = app.invoke_payload("get_status", RawPayload{{1, 2, 3}});
  ASSERT_FALSE(r.reply.ok());
  EXPECT_EQ(r.reply.error(),
            "invalid args `projectId` for command `get_status`: command get_status expected a "
            "value for key projectId but the IPC call used a bytes payload");
  // A command without arguments has nothing to decode.
  auto none = app.invoke_payload("list_projects", RawPayload{{1}});
  ASSERT_TRUE(none.reply.ok()) << none.reply.error();
  EXPECT_EQ(none.reply.value().dump(), "[]");
}

// Covers the time before the application state exists, when a command that needs it must answer
// with an error rather than run.
TEST(Dispatcher, StateMissingBeforeSetupRefusesOnlyStatefulCommands) {
  TestApp app(/*with_state=*/false);
  auto r = app.invoke("auth_status");
  ASSERT_FALSE(r.reply.ok());
  EXPECT_EQ(r.reply.error(), state_missing_text("auth_status"));
  // Checked apart from the helper: the line above compares with state_missing_text itself and
  // would still pass if that text lost its mention of `state`.
  EXPECT_NE(r.reply.error().find("`state`"), std::string::npos);
  // The state check comes before argument decoding.
  auto g = app.invoke("get_status", json::object());
  ASSERT_FALSE(g.reply.ok());
  EXPECT_EQ(g.reply.error(), state_missing_text("get_status"));
  // Stateless commands still run.
  auto s = app.invoke("get_system_info");
  ASSERT_TRUE(s.reply.ok()) << s.reply.error();
  // Ties this test to a Linux host.
  EXPECT_EQ(s.reply.value()["os"], "linux");
}

TEST(Dispatcher, SyncRepliesOnTheCallingThreadAsyncOnTheRuntime) {
  TestApp app;
  // The first element is spelled std::pair so that the type of the list can be deduced; the second
  // takes its type from it.
  for (auto [name, expect_same] : {std::pair{"auth_status", true}, {"restart_app", false}}) {
    // A fresh promise for each command, since a promise accepts one value only. A command that
    // replied twice would make set_value throw.
    std::promise<std::thread::id> where;
    auto fut = where.get_future();
    // The callback holds a reference to where, a local of this iteration. The fut.get() below
    // waits for the reply before the iteration ends.
    Invocation inv{name, json::object(),
                   [&where](CommandReply) { where.set_value(std::this_thread::get_id()); }};
    // Handled is the outcome for both kinds: for an async command it is returned although the
    // reply may still be on its way.
    ASSERT_EQ(dispatch_command(*app.handle, std::move(inv)), DispatchOutcome::Handled);
    if (expect_same) {
      // Replied before dispatch returned.
      ASSERT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    // For the async command get() blocks until the other thread has replied. The comparison must
    // then be false, which shows that the handler's answer did not come from the calling thread.
    EXPECT_EQ(fut.get() == std::this_thread::get_id(), expect_same) << name;
  }
}

}  // namespace
}  // namespace qjv
