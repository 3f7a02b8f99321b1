/*
 * Connects the page to the machine, the browser and the updater. A check and an install each query
 * for the release themselves, so no state is kept between the two calls. Restarting is a separate
 * command: installing replies first and leaves the running process alone.
 */
#include "commands/system_commands.hpp"

#include <chrono>
#include <thread>

#include "app/external_url.hpp"
#include "sysinfo/system_info.hpp"
#include "update/app_bundle.hpp"
#include "update/updater.hpp"

namespace qjv {

namespace {

// The new instance is under way before this one asks to end.
constexpr auto kRestartGrace = std::chrono::milliseconds(600);

nlohmann::ordered_json update_info_json(const AvailableUpdate& update) {
  nlohmann::ordered_json j;
  j["version"] = update.version;
  j["current_version"] = update.current_version;
  // Missing notes are sent as null, so the key is present in each reply.
  j["notes"] = update.notes ? nlohmann::ordered_json(*update.notes) : nlohmann::ordered_json();
  return j;
}

}  // namespace

CommandReply get_system_info(const CommandContext&) {
  return to_json(make_system_info(list_compute_devices()));
}

CommandReply open_external_url(const CommandContext& ctx) {
  const auto& url = ctx.args.text("url");
  // The check must come first: a refused URL never reaches the shell.
  if (auto allowed = check_external_url(url); !allowed) return fail(allowed.error());
  if (auto opened = ctx.app.shell.open_url(url); !opened) return fail(opened.error());
  return nlohmann::ordered_json(nullptr);
}

CommandReply check_for_update(const CommandContext&) {
  auto found = check_update(updater_config());
  if (!found) return fail(found.error());
  // Two levels: an error means the check failed, while an empty value means it worked and found no
  // update.
  if (!found.value()) return nlohmann::ordered_json(nullptr);
  return update_info_json(*found.value());
}

CommandReply download_and_install_update(const CommandContext& ctx) {
  const auto config = updater_config();
  // Queried again with the same config that the download uses, so the install acts on what is
  // offered now, not on what the page saw earlier.
  auto found = check_update(config);
  if (!found) return fail(found.error());
  if (!found.value()) return fail(kNoUpdateToInstall);
  Shell& shell = ctx.app.shell;
  auto installed =
      download_and_install(config, *found.value(), [&shell](const DownloadProgress& p) {
        nlohmann::json payload;
        payload["downloaded"] = p.downloaded;
        // A total that is not known is sent as null, which the page can tell from a size of zero.
        payload["total"] = p.total ? nlohmann::json(*p.total) : nlohmann::json();
        shell.emit_event(kUpdateProgressEvent, payload);
      });
  if (!installed) return fail(installed.error());
  return nlohmann::ordered_json(nullptr);
}

CommandReply restart_app(const CommandContext& ctx) {
  const auto launch = launch_info();
  // For a bundle /opt/app and a program /opt/app/bin/run, the relative part is bin/run and the
  // path started below is /opt/app/bin/run. Without a bundle the shell does the restart.
  const auto bundle = find_app_bundle(launch.program);
  if (!bundle) {
    ctx.app.shell.restart();
    return nlohmann::ordered_json(nullptr);
  }
  // The program's place inside the folder, which an update may have replaced since the launch.
  const auto program = *bundle / launch.program.lexically_relative(*bundle);
  // Started before this process exits, so a failure leaves the current instance running to report
  // it.
  if (auto started = start_program(program, launch.args); !started) {
    return fail(started.error());
  }
  std::this_thread::sleep_for(kRestartGrace);
  ctx.app.shell.exit(0);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace qjv
