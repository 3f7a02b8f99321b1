#pragma once
// Opening the desktop's own notification settings, by argv.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qjv/common.hpp"

namespace qjv {

// The argv that opens the notification settings of the desktop named by `current_desktop`
// (XDG_CURRENT_DESKTOP: names separated by ":", any case), trying each named desktop in turn
// and taking the first of its settings programs that `installed` reports; nullopt when none.
std::optional<std::vector<std::string>> notification_settings_argv(
    std::string_view current_desktop, const std::function<bool(const std::string&)>& installed);

// True when `program` is an executable file in one of the folders of `search_path`.
bool program_on_path(const std::string& program, std::string_view search_path);

// Starts `argv` as a detached process (no shell; the program is searched on PATH), with stdin
// from /dev/null. The child is reaped in the background.
Status<> spawn_detached(const std::vector<std::string>& argv);

// Finds this desktop's notification settings (XDG_CURRENT_DESKTOP and PATH of the process) and
// opens them.
Status<> open_desktop_notification_settings();

}  // namespace qjv
