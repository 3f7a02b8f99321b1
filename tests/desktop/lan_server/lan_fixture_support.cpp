#include "lan_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "lan_server/server.hpp"
#include "qjv/project.hpp"

namespace qjv::testing {

namespace {

int loopback_socket(std::uint16_t port, bool connect_to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int r = connect_to ? ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)
                           : ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0) {
    ::close(fd);
    throw std::runtime_error("loopback socket failed");
  }
  return fd;
}

}  // namespace

std::uint16_t free_loopback_port() {
  const int fd = loopback_socket(0, false);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int connect_loopback(std::uint16_t port) {
  return loopback_socket(port, true);
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, int quiet_ms) {
  const int fd = connect_loopback(port);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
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
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return 0;
  return std::stoi(raw.substr(9, 3));
}

LanFixture::LanFixture() {
  app.state()->lan_listen_address = "127.0.0.1";
  port = free_loopback_port();
}

LanFixture::~LanFixture() {
  stop_lan_server(*app.state());
}

nlohmann::json LanFixture::enable() {
  auto r =
      app.invoke("lan_set_config", {{"enabled", true}, {"port", port}, {"webhookUrl", nullptr}});
  if (!r.reply) throw std::runtime_error("lan_set_config failed: " + r.reply.error());
  return nlohmann::json::parse(r.reply->dump());
}

std::string LanFixture::token() const {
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
