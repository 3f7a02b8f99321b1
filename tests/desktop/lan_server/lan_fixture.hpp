#pragma once
// A test application whose LAN server listens on 127.0.0.1, with helpers to reach it.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <httplib.h>

#include "desktop/test_app.hpp"
#include "loopback/loopback.hpp"

namespace qjv::testing {

// One answer on a kept-alive connection: the head, then as many body bytes as it announces; what
// came when the server closes or stays silent for `quiet_ms`.
std::string read_answer(int fd, int quiet_ms = 10000);

// The non-empty lines of an images folder's .hashes.
std::set<std::string> hash_lines(const std::filesystem::path& images);

// The body of a raw answer (after its head).
std::string answer_body(const std::string& raw);

// Sends `bytes` on a new connection and returns everything the server answers until it closes
// the connection or stays silent for `quiet_ms`.
std::string raw_exchange(std::uint16_t port, const std::string& bytes, int quiet_ms = 1500);

// The status code of the first answer in `raw` (0 when there is none).
int raw_status(const std::string& raw);

class LanFixture {
 public:
  LanFixture();
  ~LanFixture();

  // Enables the server through lan_set_config; the reply's object.
  nlohmann::json enable();
  std::string token() const;
  std::string query() const { return "?t=" + token(); }
  httplib::Client client() const;
  std::string create_project(const std::string& name);
  std::filesystem::path images(const std::string& id) const;

  TestApp app;
  std::uint16_t port = 0;
};

}  // namespace qjv::testing
