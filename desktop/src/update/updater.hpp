#pragma once
// The updater: asks the release endpoint for a newer version, downloads its archive, checks the
// minisign signature and replaces the installed application folder. The running process keeps
// its version until it is started again.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qjv/common.hpp"
#include "update/update_http.hpp"

namespace qjv {

struct UpdaterConfig {
  // The update service's address; the manifest is this plus "/latest.json". Empty: no service
  // is configured and no update is ever offered.
  std::string endpoint;
  // Base64 of the minisign public key file that releases are signed with.
  std::string public_key;
  std::string current_version;
  std::string target;  // the manifest's platform key
  // The running program and the installed application folder around it (none outside one).
  std::filesystem::path program;
  std::optional<std::filesystem::path> bundle;
};

// The compiled configuration, with the endpoint and key taken from QJV_UPDATE_ENDPOINT and
// QJV_UPDATE_PUBKEY when set, and the program recorded at launch.
UpdaterConfig updater_config();

struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// The refusal of a check when this build names no update service.
inline constexpr const char* kUpdatesNotConfigured = "此版本未設定更新來源，無法檢查更新。";

// None when the endpoint offers nothing newer than the running version; kUpdatesNotConfigured
// without an endpoint.
Result<std::optional<AvailableUpdate>> check_update(const UpdaterConfig& config);

// Downloads, verifies and installs `update` into the application folder. `on_progress` runs
// for every received chunk. On failure the installed folder is as it was.
Status<> download_and_install(const UpdaterConfig& config, const AvailableUpdate& update,
                              const std::function<void(const DownloadProgress&)>& on_progress);

}  // namespace qjv
