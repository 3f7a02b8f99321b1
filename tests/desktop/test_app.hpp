#pragma once
// A headless application for command tests: a temporary data folder prepared by setup, the state
// registered, a fake shell and a real runtime. Invoke commands as the page would and wait for
// the reply.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "fake_shell.hpp"

namespace qjv::testing {

// A fresh, empty folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct InvokeResult {
  bool found = true;  // false: the dispatcher did not know the name
  CommandReply reply;
};

class TestApp {
 public:
  // with_state false: nothing registered, as before setup.
  explicit TestApp(bool with_state = true);
  ~TestApp();

  // Invokes the command with a JSON object (or any JSON value) of arguments; waits for the reply.
  InvokeResult invoke(const std::string& name,
                      const nlohmann::json& args = nlohmann::json::object());
  InvokeResult invoke_payload(const std::string& name, InvokePayload payload);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::shared_ptr<AppState> state() const { return registry.get(); }

  StateRegistry registry;
  FakeShell shell;
  // Declared last among the members handlers reach, so its workers end first.
  TempDir temp;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<AppHandle> handle;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace qjv::testing
