/*
 * Lists the machine's IPv4 addresses with the likeliest one for LAN devices first. The route the
 * system picks for outside traffic gives a primary address, the interface list gives the
 * candidates, and ranking merges the two. Addresses are held in host byte order throughout, so the
 * top eight bits are the first octet. Ranking takes plain values and makes no system calls.
 */
#include "lan_server/addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

namespace qjv {

namespace {

// Matched as substrings of a lower-cased name, so entries must be lower case; "wg" catches wg0.
constexpr std::array<std::string_view, 15> kVirtualAdapterWords = {
    "vethernet", "vmware", "virtualbox", "vbox", "hyper-v", "wsl", "docker", "tailscale",
    "zerotier",  "utun",   "tun",        "tap",  "wg",      "ppp", "vpn"};

bool is_private(std::uint32_t a) {
  const unsigned first = a >> 24;
  const unsigned second = (a >> 16) & 0xff;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xE4 shifted right by 4 is 14, so 3 bytes. A stray
    // continuation byte such as 0x80 matches no case and gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Owns the descriptor, closing it on each return path after the socket is bound.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The local address the system would send outside traffic from; no packet leaves: connecting a
// datagram socket only picks the route.
std::optional<std::uint32_t> primary_address() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* local = nullptr;
  if (getaddrinfo("0.0.0.0", "0", &hints, &local) != 0) return std::nullopt;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> local_guard(local, freeaddrinfo);
  int fd = -1;
  // Stops at the first candidate that both opens and binds; resetting fd to -1 after a failed bind
  // lets the loop try the next.
  for (auto* ai = local; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0 && ::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  // Family and socket type carry over from the first lookup; only the flags change. Numeric host
  // and port mean no name lookup takes place.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* remote = nullptr;
  if (getaddrinfo("192.0.2.1", "80", &hints, &remote) != 0) return std::nullopt;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> remote_guard(remote, freeaddrinfo);
  bool connected = false;
  for (auto* ai = remote; ai && !connected; ai = ai->ai_next) {
    int r;
    // A connect interrupted by a signal is repeated for the same address.
    do {
      r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    connected = r == 0;
  }
  if (!connected) return std::nullopt;
  sockaddr_storage own{};
  socklen_t len = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) != 0) return std::nullopt;
  if (own.ss_family != AF_INET) return std::nullopt;
  const std::uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(&own)->sin_addr.s_addr);
  // An unset or loopback source address is of no use to another device, so it counts as no
  // primary.
  if (a == 0 || (a >> 24) == 127) return std::nullopt;
  return a;
}

}  // namespace

// 0xC0A80105 gives 192.168.1.5.
std::string ipv4_text(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

bool is_virtual_adapter_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::any_of(kVirtualAdapterWords.begin(), kVirtualAdapterWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::vector<std::string> rank_lan_addresses(std::optional<std::uint32_t> primary,
                                            const std::vector<InterfaceAddress>& interfaces) {
  struct Ranked {
    int rank;
    std::string text;
  };
  std::vector<Ranked> list;
  for (const auto& entry : interfaces) {
    const std::uint32_t a = entry.address;
    // Skips unset, loopback and link-local addresses; 0xa9fe is 169.254.
    if (a == 0 || (a >> 24) == 127 || (a >> 16) == 0xa9fe) continue;
    std::string text = ipv4_text(a);
    // When two interfaces share an address, the first one listed stays, and its name decides the
    // rank.
    if (std::any_of(list.begin(), list.end(), [&](const Ranked& r) { return r.text == text; })) {
      continue;
    }
    int rank = 0;
    if (!primary || *primary != a) {
      rank = (is_private(a) ? 1 : 2) + (is_virtual_adapter_name(entry.interface_name) ? 2 : 0);
    }
    list.push_back({rank, std::move(text)});
  }
  // A stable sort keeps the system's order among equal ranks.
  std::stable_sort(list.begin(), list.end(),
                   [](const Ranked& x, const Ranked& y) { return x.rank < y.rank; });
  std::vector<std::string> out;
  out.reserve(list.size());
  for (auto& r : list)
    out.push_back(std::move(r.text));
  return out;
}

std::vector<std::string> lan_ipv4_addresses() {
  // May be empty, in which case no address gets rank 0 and the rest still rank.
  const auto primary = primary_address();
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(all, freeifaddrs);
  std::vector<InterfaceAddress> interfaces;
  for (auto* it = all; it; it = it->ifa_next) {
    // An interface can be listed without an address; the family test also makes the sockaddr_in
    // cast below valid.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    const std::string_view name = it->ifa_name ? it->ifa_name : "";
    // One name that is not valid UTF-8 empties the whole result, not just its own entry.
    if (!is_valid_utf8(name)) return {};
    interfaces.push_back(
        {std::string(name), ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr)});
  }
  return rank_lan_addresses(primary, interfaces);
}

}  // namespace qjv
