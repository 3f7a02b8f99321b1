#pragma once
// The LAN server's life cycle: binding the listener with retries, the access token of each start,
// the serving task and its graceful stop, and the slot in AppState that says whether it runs.
#include <cstdint>
#include <string>

#include "app/app_handle.hpp"
#include "app/lan_limits.hpp"
#include "lan_server/http_server.hpp"
#include "lan_server/lan_config.hpp"
#include "qjv/common.hpp"

namespace qjv {

inline constexpr int kLanListenBacklog = 128;

class Runtime;

// What an HTTP engine serves the LAN routes with, all but the listener: the routes behind this
// token, their work handed to `workers` (which must outlive the engine), the common fields.
HttpServerSetup lan_route_setup(const AppHandle& app, const std::string& token,
                                const LanLimits& limits, Runtime& workers);

// 64 lower-case hexadecimal digits: two random UUIDs without their hyphens.
std::string make_lan_token();

// Stops a running server (the slot is emptied), then, when `config` says enabled, binds
// 0.0.0.0:port (retrying while the port is in use, about half a second in all), makes a new
// token and starts serving. Holds the slot's mutex throughout. The error is the text for the page.
Status<> restart_lan_server(const AppHandle& app, const LanConfig& config);

// Stops a running server, if any; the serving task ends once its open connections have finished.
void stop_lan_server(AppState& state);

}  // namespace qjv
