#pragma once
// The GTK 3 + WebKitGTK implementation of the Shell: one window "main" with a web view showing
// our embedded pages from the qjv scheme, the script bridge, native dialogs, file drop,
// notifications and the opener. All GTK calls happen on the main thread; the Shell methods
// marshal there from any thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/shell.hpp"

namespace qjv {

// Set in the environment of the process a restart starts: it waits for this one to end and let
// the data folder go.
inline constexpr char kRestartedEnv[] = "QJV_RESTARTED";

struct GtkShellOptions {
  std::string invoke_key;
  bool automation = false;        // WebKit automation for WebKitWebDriver (--automation only)
  std::vector<std::string> argv;  // for restart
};

class GtkShell : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  // Registers the notification facility (libnotify).
  void register_notifications();
  // Creates the window "main" and loads the first page; commands from it go to `app`.
  void create_main_window(const AppHandle& app);
  // Runs the event loop until the window closes or exit/restart; returns the exit code.
  int run();
  // Un-minimises the window, shows it and gives it the focus (from any thread).
  void present_main_window();

  void emit_event(const std::string& name, const nlohmann::json& payload) override;
  void notify(const std::string& title, const std::string& body) override;
  Status<> open_url(const std::string& url) override;
  void open_dialog(const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save_dialog(const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override;
  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) override;
  void exit(int code) override;
  void restart() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs fn on the GTK main thread (at once when called there).
void run_on_main_thread(std::function<void()> fn);

}  // namespace qjv
