#pragma once
// The installed application folder: the folder an update replaces and a restart starts the
// program from. It is the nearest folder around the program whose name ends in ".app" (such as
// ~/.local/opt/qjv.app with bin/qjv inside); a program run from anywhere else (a build tree, a
// system prefix) has none and is never replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qjv/common.hpp"

namespace qjv {

// A name with a dot that is not its first character, followed by exactly "app".
bool has_app_extension(std::string_view name);

// The program itself or the nearest of its folders whose name has the "app" extension.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& program);

// The program that started this process and its arguments (without the program), as recorded at
// start-up before an update could move the files; /proc/self/exe when nothing was recorded.
struct LaunchInfo {
  std::filesystem::path program;
  std::vector<std::string> args;
};
void remember_launch(std::filesystem::path program, std::vector<std::string> args);
LaunchInfo launch_info();

// Ok when the folder and its parent can be written by this user; else an operator-facing text.
Status<> check_bundle_writable(const std::filesystem::path& bundle);

// Puts `replacement` (a folder on the same file system) in the place of `bundle` and removes the
// old one. A failure leaves `bundle` as it was.
Status<> swap_bundle(const std::filesystem::path& replacement, const std::filesystem::path& bundle);

// Starts `program` with `args` as a new process (argv, no shell); the error is the system's text.
Status<> start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace qjv
