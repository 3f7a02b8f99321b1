/*
 * Finds the ".app" folder around a program, swaps it for a new one and starts a program. What
 * remember_launch records matters because swap_bundle moves and deletes the old files, after which
 * /proc/self/exe no longer gives the installed path. That record is the state shared between
 * calls, and a mutex guards it. swap_bundle does not repeat the test of check_bundle_writable.
 */
#include "update/app_bundle.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

extern char** environ;

namespace qjv {

namespace fs = std::filesystem;

namespace {

std::mutex launch_mutex;
std::optional<LaunchInfo> launch;

}  // namespace

bool has_app_extension(std::string_view name) {
  return name.size() > 4 && name.ends_with(".app");
}

// Climbs from the program itself, so the innermost match wins: for /opt/qjv.app/bin/qjv the names
// tried are "qjv", "bin" and "qjv.app". A relative path ends the loop once its parent is empty.
std::optional<fs::path> find_app_bundle(const fs::path& program) {
  if (program.empty()) return std::nullopt;
  for (fs::path p = program; !p.empty(); p = p.parent_path()) {
    if (has_app_extension(p.filename().string())) return p;
    // The root is its own parent, so without this the climb would never end.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

void remember_launch(fs::path program, std::vector<std::string> args) {
  std::lock_guard lock(launch_mutex);
  launch = LaunchInfo{std::move(program), std::move(args)};
}

LaunchInfo launch_info() {
  {
    std::lock_guard lock(launch_mutex);
    if (launch) return *launch;
  }
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  return LaunchInfo{ec ? fs::path() : self, {}};
}

Status<> check_bundle_writable(const fs::path& bundle) {
  // Renaming the bundle changes its parent's entries, so the parent must be writable too.
  for (const auto& folder : {bundle, bundle.parent_path()}) {
    if (::access(folder.c_str(), W_OK) != 0) {
      return fail(fmt::format(
          "無法寫入應用程式資料夾 {}（{}）：請把應用程式安裝在目前使用者可寫入的資料夾。",
          folder.string(), std::strerror(errno)));
    }
  }
  return ok();
}

Status<> swap_bundle(const fs::path& replacement, const fs::path& bundle) {
  // One atomic exchange where the file system supports it: no moment without an application.
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) {
    std::error_code ec;
    // After the exchange this path holds the old application. The swap is already done, so a
    // failed removal is ignored.
    fs::remove_all(replacement, ec);
    return ok();
  }
  const int exchange_errno = errno;
  if (exchange_errno != EINVAL && exchange_errno != ENOSYS) {
    return fail(
        fmt::format("cannot replace {}: {}", bundle.string(), std::strerror(exchange_errno)));
  }
  const fs::path old = replacement.parent_path() / (replacement.filename().string() + ".old");
  if (::rename(bundle.c_str(), old.c_str()) != 0) {
    return fail(fmt::format("cannot replace {}: {}", bundle.string(), std::strerror(errno)));
  }
  if (::rename(replacement.c_str(), bundle.c_str()) != 0) {
    // The rename back may overwrite errno, so the cause is kept first.
    const int e = errno;
    ::rename(old.c_str(), bundle.c_str());
    return fail(fmt::format("cannot replace {}: {}", bundle.string(), std::strerror(e)));
  }
  std::error_code ec;
  fs::remove_all(old, ec);
  return ok();
}

Status<> start_program(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers refer into argv_text, which must not change from here until the spawn.
  std::vector<char*> argv;
  for (auto& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail(std::string(std::strerror(rc)));
  // Nobody waits for the new instance: once this process ends it is the init process's child.
  return ok();
}

}  // namespace qjv
