#pragma once
// The machine's IPv4 addresses a phone may reach it on, best first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qjv {

// One IPv4 address of an interface, host byte order.
struct InterfaceAddress {
  std::string interface_name;
  std::uint32_t address = 0;
};

// Names of VPN, tunnel, container and virtual-machine adapters (ASCII case ignored).
bool is_virtual_adapter_name(std::string_view name);

// Orders the usable addresses of `interfaces` (enumeration order): the primary address first,
// then private before other ranges, real adapters before virtual ones; loopback, link-local and
// 0.0.0.0 dropped, each address once (its first interface decides its rank).
std::vector<std::string> rank_lan_addresses(std::optional<std::uint32_t> primary,
                                            const std::vector<InterfaceAddress>& interfaces);

// The machine's addresses in that order; empty when none is usable or enumeration fails.
std::vector<std::string> lan_ipv4_addresses();

std::string ipv4_text(std::uint32_t address);

}  // namespace qjv
