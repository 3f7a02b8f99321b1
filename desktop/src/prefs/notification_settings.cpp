/*
 * Finds and starts the settings program that matches the running desktop. The desktop names from
 * the environment are looked up in a fixed table, each candidate is checked against PATH, and the
 * first one present is spawned in its own session. The lookup takes the desktop string and the
 * installed check as arguments, so it does not read the environment itself.
 */
#include "prefs/notification_settings.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "qjv/text.hpp"

// POSIX leaves this declaration to the program; the child gets the same environment through it.
extern char** environ;

namespace qjv {

namespace {

struct DesktopSettings {
  std::string_view desktop;  // upper case, as compared
  std::vector<std::vector<std::string>> candidates;
};

// Order within an entry is preference: for KDE, systemsettings5 is tried only when systemsettings
// is not installed.
const std::vector<DesktopSettings>& known_desktops() {
  static const std::vector<DesktopSettings> table = {
      {"GNOME", {{"gnome-control-center", "notifications"}}},
      {"UBUNTU", {{"gnome-control-center", "notifications"}}},
      {"UNITY", {{"gnome-control-center", "notifications"}}},
      {"BUDGIE", {{"budgie-control-center", "notifications"}}},
      {"KDE", {{"systemsettings", "kcm_notifications"}, {"systemsettings5", "kcm_notifications"}}},
      {"XFCE", {{"xfce4-notifyd-config"}}},
      {"X-CINNAMON", {{"cinnamon-settings", "notifications"}}},
      {"CINNAMON", {{"cinnamon-settings", "notifications"}}},
      {"MATE", {{"mate-notification-properties"}}},
      {"LXQT", {{"lxqt-config-notificationd"}}},
  };
  return table;
}

}  // namespace

std::optional<std::vector<std::string>> notification_settings_argv(
    std::string_view current_desktop, const std::function<bool(const std::string&)>& installed) {
  // "ubuntu:GNOME" is tried as UBUNTU, then GNOME. A name that is unknown, or has no installed
  // program, just passes the turn to the next.
  while (!current_desktop.empty()) {
    const auto colon = current_desktop.find(':');
    const std::string name = unicode::ascii_upper(current_desktop.substr(0, colon));
    // After the last name the view becomes empty, which ends the loop.
    current_desktop =
        colon == std::string_view::npos ? std::string_view{} : current_desktop.substr(colon + 1);
    for (const auto& entry : known_desktops()) {
      if (entry.desktop != name) continue;
      for (const auto& argv : entry.candidates) {
        if (installed(argv.front())) return argv;
      }
    }
  }
  return std::nullopt;
}

bool program_on_path(const std::string& program, std::string_view search_path) {
  while (true) {
    const auto colon = search_path.find(':');
    const std::string dir(search_path.substr(0, colon));
    // Empty PATH entries, which shells take as the current folder, are skipped.
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + program;
      struct stat st {};
      // Folders usually carry the execute bit too, so access() alone would accept one. stat()
      // follows symbolic links, so a link to a program counts.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    search_path.remove_prefix(colon + 1);
  }
}

Status<> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("nothing to start");
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn returns.
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // In a session of its own, so the end of the application does not end it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // The error comes back as the return value, not in errno.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::generic_category().message(rc));
  // Waiting for the child keeps it from staying a zombie. The thread is detached because the child
  // may run as long as the user keeps the window open.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

Status<> open_desktop_notification_settings() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const char* path = std::getenv("PATH");
  // With PATH unset no program is found, so the result is the error below.
  const std::string search_path = path ? path : "";
  auto argv = notification_settings_argv(desktop ? desktop : "", [&](const std::string& program) {
    return program_on_path(program, search_path);
  });
  if (!argv) return fail("no notification settings found for this desktop");
  return spawn_detached(*argv);
}

}  // namespace qjv
