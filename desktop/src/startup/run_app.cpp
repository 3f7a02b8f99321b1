#include "startup/run_app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_config.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "processing/run_environment.hpp"
#include "shell/assets.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/invoke_key.hpp"
#include "startup/setup.hpp"
#include "startup/single_instance.hpp"
#include "update/app_bundle.hpp"

namespace qjv {

namespace {

[[noreturn]] void die(const std::string& text, int code = 101) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

// Checks the embedded configuration and pages on a thread with an 8 MiB stack, as the build of
// a large configuration needs, and waits for it.
void materialise_configuration() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  struct Outcome {
    bool ok = false;
    std::string error;
  } outcome;
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* out = static_cast<Outcome*>(p);
        if (!load_asset(app_config::kMainPage)) {
          out->error = fmt::format("the embedded page {} is missing", app_config::kMainPage);
          return nullptr;
        }
        out->ok = true;
        return nullptr;
      },
      &outcome);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack");
  if (int jr = pthread_join(thread, nullptr); jr != 0) {
    die(fmt::format("failed to join thread: {}", std::strerror(jr)));
  }
  if (!outcome.ok) die(outcome.error);
}

// Makes this process the one that uses the data folder, or ends it: a later start brings the
// running window forward (or says that the application is open) and touches nothing. Returns
// the lock to listen on; nullptr when the folder cannot be locked at all (then nothing stops a
// second writer, so it is said on standard error).
InstanceLock* claim_data_folder(bool automation) {
  auto data_dir = resolve_data_dir();
  if (!data_dir) die(data_dir.error());
  // The process a restart started waits for the old one, which may still answer while it ends.
  const bool restarted = std::getenv(kRestartedEnv) != nullptr;
  ::unsetenv(kRestartedEnv);
  auto lock = InstanceLock::claim(*data_dir, restarted ? kRestartLockWait : kNoWait);
  if (!lock && lock.error().refusal == InstanceLock::Refusal::HeldByAnother) {
    if (ask_running_instance_to_present(*data_dir)) {
      std::fprintf(stderr, "%s\n", kPresentedText);
      std::fflush(stderr);
      std::_Exit(0);
    }
    // No answer: the holder is ending (or hung); an ending one lets go in a moment.
    lock = InstanceLock::claim(*data_dir, kEndingHolderWait);
  }
  if (lock) return new InstanceLock(std::move(lock).value());
  if (lock.error().refusal == InstanceLock::Refusal::Failed) {
    std::fprintf(stderr, "instance lock unavailable: %s\n", lock.error().detail.c_str());
    return nullptr;
  }
  std::fprintf(stderr, "%s\n", kAlreadyOpenText);
  // Nothing could press the box's button under the test display.
  if (!automation) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", kAlreadyOpenText);
    gtk_window_set_title(GTK_WINDOW(box), app_config::kProductName);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int run_app(int argc, char** argv) {
  // Runs read the engine variables from this snapshot; take it before any thread exists.
  init_run_environment();
  std::vector<std::string> args(argv, argv + argc);
  {
    // Recorded before an update can move the installed files, for the restart after it.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    remember_launch(ec ? std::filesystem::path() : self,
                    {args.begin() + (args.empty() ? 0 : 1), args.end()});
  }
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }

  auto key = make_invoke_key();
  if (!key) die(key.error());

  GtkShell shell(GtkShellOptions{std::move(key).value(), automation, args});
  shell.register_notifications();

  materialise_configuration();

  // The runtime and state live until the process ends; never destroyed, so no task outlives them.
  auto* runtime = new Runtime();
  auto* registry = new StateRegistry();
  auto* app = new AppHandle{*registry, shell, *runtime};

  if (!gtk_init_check(&argc, &argv)) {
    die(fmt::format("error building {}: cannot open the display", app_config::kProductName));
  }
  InstanceLock* instance = claim_data_folder(automation);
  setup_app(*app);
  shell.create_main_window(*app);
  if (instance) instance->listen([&shell] { shell.present_main_window(); });
  const int code = shell.run();
  std::fflush(nullptr);
  // Tasks may still run (a recognition run, the LAN server); nothing is saved at exit.
  std::_Exit(code);
}

}  // namespace qjv
