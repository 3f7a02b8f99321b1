#pragma once
// The LAN server's life cycle: binding the listener with retries, the access token of each start,
// the serving task and its graceful stop, and the slot in AppState that says whether it runs.
#include <cstdint>
#include <string>

#include "app/app_handle.hpp"
#include "lan_server/lan_config.hpp"
#include "qjv/common.hpp"

namespace qjv {

// Limits that keep one slow or silent device from holding the server. A client that sends nothing
// for kLanReadTimeoutSeconds, or takes no data for kLanWriteTimeoutSeconds, is dropped; at most
// kLanMaxConnections connections are served at once (later ones wait for a free place), which is
// far above what a room of phones opens and still a bounded number of threads.
inline constexpr int kLanReadTimeoutSeconds = 5;
inline constexpr int kLanWriteTimeoutSeconds = 10;
inline constexpr int kLanKeepAliveSeconds = 5;
inline constexpr std::size_t kLanMaxConnections = 256;
// The read time-out starts again with every byte, so a request also has kLanHeaderDeadlineSeconds
// for its request line and headers (from the connection's start, or from the previous response
// on a kept-alive one), or the connection is closed. A phone sends its headers in one packet;
// ten seconds leaves room for a weak signal and still frees a place held by a trickling client.
inline constexpr int kLanHeaderDeadlineSeconds = 10;
inline constexpr int kLanListenBacklog = 128;

// 64 lower-case hexadecimal digits: two random UUIDs without their hyphens.
std::string make_lan_token();

// Stops a running server (the slot is emptied), then, when `config` says enabled, binds
// 0.0.0.0:port (retrying while the port is in use, about half a second in all), makes a new
// token and starts serving. Holds the slot's mutex throughout. The error is the text for the page.
Status<> restart_lan_server(const AppHandle& app, const LanConfig& config);

// Stops a running server, if any; the serving task ends once its open connections have finished.
void stop_lan_server(AppState& state);

}  // namespace qjv
