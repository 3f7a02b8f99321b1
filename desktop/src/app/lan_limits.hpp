#pragma once
// What one client of the LAN server may take of it, whatever it sends. The server reads these at
// each start; tests shorten the times so a probe ends quickly.
#include <chrono>
#include <cstddef>

namespace qjv {

struct LanLimits {
  // The request line and headers must fit in this much memory, the library's record of each
  // header field included (more is answered 431), so header bytes and their count are both
  // bounded. A browser's request takes 1-2 KiB.
  std::size_t header_memory = 32 * 1024;
  // At most this many header fields (431 beyond); a browser sends about 15.
  std::size_t header_fields = 100;
  // The request line and headers are due this soon after the connection opened or the previous
  // answer went out. A phone sends them in one packet; ten seconds leave room for a weak signal.
  std::chrono::milliseconds header_time{10'000};
  // A whole request, headers and body, and then its answer, each within this time: the largest
  // body (64 MiB) at 1.8 Mbit/s, slower than a phone on the same Wi-Fi ever sends.
  std::chrono::milliseconds request_time{300'000};
  // A connection on which nothing moves for this long is closed.
  std::chrono::milliseconds idle_time{10'000};
  // Connections open at once, from all addresses and from one address. A phone's browser opens
  // up to six; one address may be a few devices behind a router.
  unsigned connections = 1000;
  unsigned connections_per_address = 32;
  // A request refused while its body comes in is read to its end and thrown away, so that a
  // client that sends the whole body before it reads (a browser does) gets the answer: up to the
  // largest body a sound client sends (64 MiB). Past that the connection is dropped unanswered.
  std::size_t refused_body_bytes = 64u * 1024 * 1024;
  // Parts of one upload. A 64 MiB request holds about 30 phone photos; more parts are only small
  // ones, whose import would keep the project busy for nothing.
  std::size_t parts = 200;
  // Threads that answer requests off the network threads (imports, exports, project lists).
  // Queued requests wait without a thread; an import holds one photo (25 MiB at most) in memory.
  std::size_t workers = 4;
};

}  // namespace qjv
