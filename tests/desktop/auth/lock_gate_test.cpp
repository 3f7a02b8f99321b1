#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "desktop/auth/auth_fakes.hpp"
#include "desktop/test_app.hpp"

namespace qjv {
namespace {

using nlohmann::json;
using testing::TestApp;

// Every command the lock gates, with the answer it gives while the application is locked: an
// error text (a string starting with "!") or a JSON value.
struct Gated {
  const char* name;
  json args;
  json locked_answer;
};

std::vector<Gated> gated_commands(const std::string& project) {
  const json idle_status = {{"status", "idle"}, {"total", 0},   {"preprocessed", 0},
                            {"processed", 0},   {"skipped", 0}, {"failed", 0}};
  return {
      {"create_project", {{"name", "另一個"}}, "!locked"},
      {"list_projects", json::object(), json::array()},
      {"rename_project", {{"projectId", project}, {"name", "改名"}}, false},
      {"delete_project", {{"projectId", project}}, false},
      {"upload_files", {{"projectId", project}, {"filePaths", json::array()}}, "!locked"},
      {"get_image_data", {{"projectId", project}, {"filename", "a.jpg"}}, "!locked"},
      {"delete_result", {{"projectId", project}, {"rowId", "r1"}}, false},
      {"update_result",
       {{"projectId", project}, {"rowId", "r1"}, {"updates", {{"sex", "F"}}}},
       "!locked"},
      {"delete_row", {{"projectId", project}, {"rowId", "r1"}}, false},
      {"start_processing", {{"projectId", project}}, "!locked"},
      {"get_status", {{"projectId", project}}, idle_status},
      {"count_pending_images", {{"projectId", project}}, 0},
      {"get_results", {{"projectId", project}}, json::array()},
  };
}

bool wired(const char* name) {
  const CommandSpec* spec = find_command(name);
  return spec && spec->handler != &not_implemented;
}

// Unlocked, a project is made; then the state is locked as after a restart with a PIN, and every
// gated command, through the dispatcher, must refuse or answer empty and leave the project be.
TEST(LockGate, EveryGatedCommandRefusesWhileLocked) {
  TestApp app;
  std::string project = "p_0000000000";
  if (wired("create_project")) {
    auto created = app.invoke("create_project", {{"name", "測試專案"}}).reply;
    ASSERT_TRUE(created) << created.error();
    project = created->at("id").get<std::string>();
  }
  app.state()->unlocked.store(false);

  std::vector<std::string> not_wired;
  for (const auto& c : gated_commands(project)) {
    if (!wired(c.name)) {
      not_wired.push_back(c.name);
      continue;
    }
    auto r = app.invoke(c.name, c.args);
    ASSERT_TRUE(r.found) << c.name;
    // Compared by value: key order is the command's own concern, tested with the command.
    const std::string got =
        r.reply ? nlohmann::json::parse(r.reply->dump()).dump() : "!" + r.reply.error();
    const std::string want =
        c.locked_answer.is_string() && c.locked_answer.get<std::string>().starts_with("!")
            ? c.locked_answer.get<std::string>()
            : c.locked_answer.dump();
    EXPECT_EQ(got, want) << c.name;
  }

  if (wired("create_project")) {
    app.state()->unlocked.store(true);
    auto list = app.invoke("list_projects").reply;
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u) << list->dump();
    EXPECT_EQ(list->at(0).at("id"), project);
    EXPECT_EQ(list->at(0).at("name"), "測試專案");
  }
  if (!not_wired.empty()) {
    std::string names;
    for (const auto& n : not_wired)
      names += " " + n;
    std::printf("not wired yet, not checked:%s\n", names.c_str());
  }
}

// The lock commands themselves, preferences, local-model, LAN settings, export, system and
// update commands are not gated: none of them answers "locked".
TEST(LockGate, OtherCommandsDoNotAnswerLocked) {
  testing::FakePinClock clock;
  TestApp app;
  app.state()->unlocked.store(false);
  const std::vector<std::pair<const char*, json>> open = {
      {"auth_status", json::object()},
      {"is_onboarding_done", json::object()},
      {"mark_onboarding_done", json::object()},
      {"get_notifications_enabled", json::object()},
      {"set_notifications_enabled", {{"enabled", false}}},
      {"notification_permission", json::object()},
      {"set_biometric_enabled", {{"enabled", false}}},
      {"get_escalation_enabled", json::object()},
      {"list_local_models", json::object()},
      {"lan_get_config", json::object()},
      {"get_system_info", json::object()},
  };
  for (const auto& [name, args] : open) {
    if (!wired(name)) continue;
    auto r = app.invoke(name, args);
    EXPECT_TRUE(r.reply) << name << ": " << r.reply.error();
  }
}

}  // namespace
}  // namespace qjv
