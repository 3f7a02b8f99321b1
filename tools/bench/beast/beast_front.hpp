#pragma once
// The LAN server's routes behind Boost.Beast instead of libmicrohttpd, for bench_desktop_lan to
// measure the two HTTP engines on the same probes: the same routes, workers and limits, each as
// Beast allows it (header bytes, body bytes, deadlines on the stream) or as a few lines beside it
// allow (header count, connections in all and per address, a refused body thrown away up to a
// bound). Only for measuring; the application never links it.
#include <cstdint>
#include <memory>

#include <string>

#include "app/app_handle.hpp"

namespace qjv::bench {

// Serves the application's LAN routes on 127.0.0.1:port with this token, on the state's limits
// and as many answering workers as the application's server has, until the handle is dropped.
std::shared_ptr<void> serve_lan_routes_on_beast(const AppHandle& app, std::uint16_t port,
                                                const std::string& token);

}  // namespace qjv::bench
