#pragma once
// LAN upload server settings, and starting the server with them.
#include <cstdint>
#include <optional>
#include <string>

#include "qjv/common.hpp"

namespace qjv {

struct AppHandle;

struct LanConfig {
  bool enabled = false;
  std::uint16_t port = 9898;
  std::optional<std::string> webhook_url;
};

// Reads lan_server.json from the data folder; never fails (defaults on any problem).
LanConfig load_lan_config(const std::string& data_dir);

// (Re)starts the LAN server with the settings; the error is a message text.
Status<> restart_lan_server(const AppHandle& app, const LanConfig& config);

}  // namespace qjv
