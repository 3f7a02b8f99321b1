#pragma once
// Plain sockets on 127.0.0.1 for the LAN server's tests and its benchmark: a client may connect
// from any 127.x.y.z, so that each stands for another phone on the network.
#include <cstdint>
#include <string_view>

namespace qjv::testing {

// A port that nothing listens on right now.
std::uint16_t free_loopback_port();

// A connected socket to 127.0.0.1:port from `from`, any 127.x.y.z (the caller closes it); -1
// when the connection fails.
int connect_loopback(std::uint16_t port, const char* from = "127.0.0.1");

// Sends all of `bytes`; false when the connection takes no more.
bool send_all(int fd, std::string_view bytes);

}  // namespace qjv::testing
