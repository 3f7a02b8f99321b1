#include "lan_server/lan_config.hpp"

namespace qjv {

// The LAN server is not built into this version: its settings read as the defaults (disabled),
// so start-up never starts it.

LanConfig load_lan_config(const std::string&) {
  return {};
}

Status<> restart_lan_server(const AppHandle&, const LanConfig&) {
  return fail("the LAN server is not available in this version");
}

}  // namespace qjv
