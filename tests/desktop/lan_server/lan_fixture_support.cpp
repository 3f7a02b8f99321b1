/*
 * Gives the LAN tests two ways to reach the server: raw sockets, for exact bytes and timing, and
 * LanFixture, for ordinary requests. The fixture's constructor settles address and port, enable()
 * starts the server, and after that token(), query() and client() can be used.
 */
#include "lan_fixture.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "lan_server/server.hpp"
#include "qjv/project.hpp"

namespace qjv::testing {

std::string read_answer(int fd, int quiet_ms) {
  std::string got;
  char buffer[65536];
  for (;;) {
    const auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const auto at = got.find("Content-Length: ");
      // Without the field `at` is npos, which is above `end`, so the length is 0; a match inside
      // the body is ignored the same way. 16 is the length of "Content-Length: ".
      const std::size_t length = at < end ? std::stoul(got.substr(at + 16)) : 0;
      // With the head's end at 100 and a length of 20, the answer is complete at 124 bytes.
      // Returning then, without waiting for a close, leaves the connection usable for another
      // request.
      if (got.size() >= end + 4 + length) return got;
    }
    pollfd p{fd, POLLIN, 0};
    // The wait starts anew after each piece, so it limits silence, not the total time.
    if (::poll(&p, 1, quiet_ms) <= 0) return got;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

std::set<std::string> hash_lines(const std::filesystem::path& images) {
  std::ifstream in(images / ".hashes");
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

std::string answer_body(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  // Without a complete head the body is empty.
  return end == std::string::npos ? "" : raw.substr(end + 4);
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, int quiet_ms) {
  const int fd = connect_loopback(port);
  // Throws because an empty answer would look like a server that stayed silent.
  if (fd < 0) throw std::runtime_error("loopback connection failed");
  send_all(fd, bytes);
  std::string answer;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quiet_ms) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

int raw_status(const std::string& raw) {
  // The code follows the nine characters of "HTTP/1.1 ", so twelve are needed to read its three
  // digits.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return 0;
  return std::stoi(raw.substr(9, 3));
}

LanFixture::LanFixture() {
  app.state()->lan_listen_address = "127.0.0.1";
  port = free_loopback_port();
}

LanFixture::~LanFixture() {
  // Members are destroyed after this body, so the server stops while the app's state still exists.
  stop_lan_server(*app.state());
}

nlohmann::json LanFixture::enable() {
  auto r =
      app.invoke("lan_set_config", {{"enabled", true}, {"port", port}, {"webhookUrl", nullptr}});
  if (!r.reply) throw std::runtime_error("lan_set_config failed: " + r.reply.error());
  return nlohmann::json::parse(r.reply->dump());
}

std::string LanFixture::token() const {
  // Empty while no server is running.
  return app.state()->lan_server.with(
      [](const std::optional<LanServerState>& slot) { return slot ? slot->token : ""; });
}

httplib::Client LanFixture::client() const {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30);
  return c;
}

std::string LanFixture::create_project(const std::string& name) {
  auto r = app.invoke("create_project", {{"name", name}});
  if (!r.reply) throw std::runtime_error("create_project failed");
  return (*r.reply)["id"].get<std::string>();
}

std::filesystem::path LanFixture::images(const std::string& id) const {
  return app.state()->store->images_dir(id);
}

}  // namespace qjv::testing
