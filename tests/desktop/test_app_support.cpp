/*
 * Gives command tests a temporary folder and an application with a fake shell. Building a TestApp
 * prepares the state in that folder and registers it, unless told not to; invoking a command hands
 * it to the dispatcher and blocks until the reply arrives through a promise. Teardown stops the
 * LAN server first and the runtime after it.
 */
#include "test_app.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include "lan_server/server.hpp"
#include "startup/setup.hpp"

namespace qjv::testing {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qjv-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore modes a test may have taken away so the tree can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Must come before the iterator moves on: the next increment opens this folder, which fails
    // while its read permission is missing.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp(bool with_state)
    : runtime(std::make_unique<Runtime>()),
      handle(std::make_unique<AppHandle>(AppHandle{registry, shell, *runtime})),
      data_dir_(temp.path() / "com.qjvocr.desktop") {
  if (with_state) {
    auto state = prepare_app_state(data_dir_);
    if (!state) throw std::runtime_error(state.error());
    report_table_repairs(**state, shell);
    registry.register_state(*state);
  }
}

TestApp::~TestApp() {
  // A serving LAN server is a task of the runtime: stop it so the runtime can wind down.
  if (auto state = registry.get()) stop_lan_server(*state);
  // Reset by hand, the runtime ends while the handle still exists; plain member destruction would
  // free the handle first.
  runtime.reset();
}

InvokeResult TestApp::invoke(const std::string& name, const nlohmann::json& args) {
  return invoke_payload(name, args);
}

InvokeResult TestApp::invoke_payload(const std::string& name, InvokePayload payload) {
  // Shared with the reply callback, which may outlive this call when the wait below times out.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  Invocation inv{name, std::move(payload),
                 [promise](CommandReply r) { promise->set_value(std::move(r)); }};
  if (dispatch_command(*handle, std::move(inv)) == DispatchOutcome::NotFound) {
    return {false, fail(command_not_found_text(name))};
  }
  // A command that never replies becomes a test failure after a minute instead of a hung run.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("no reply from " + name);
  }
  return {true, future.get()};
}

}  // namespace qjv::testing
