#include "lan_server/server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "lan_server/header_deadline.hpp"
#include "lan_server/router.hpp"

namespace qjv {

namespace {

// A restart may find the old listener still closing: retry "address in use" this often.
constexpr int kBindRetries = 10;
constexpr auto kBindRetryPause = std::chrono::milliseconds(50);
constexpr std::size_t kBodyLimit = 64u * 1024 * 1024;

}  // namespace

// The library's connection loop. It is private in httplib::Server, so the override below reaches
// the library's own definition through its exported symbol.
bool library_process_and_close_socket(httplib::Server* server, socket_t sock) asm(
    "_ZN7httplib6Server24process_and_close_socketEi");

namespace {

// Serves a listener made here (the library's own binding sets SO_REUSEPORT, which would let a
// second server share a taken port, and does not report why a bind failed), and closes
// connections whose request headers are late.
class LanHttpServer : public httplib::Server {
 public:
  LanHttpServer() : deadlines_(std::chrono::seconds(kLanHeaderDeadlineSeconds)) {
    set_logger([](const httplib::Request&, const httplib::Response&) {
      HeaderDeadlines::response_sent();
    });
  }
  // Once serving has ended no connection is left to watch.
  void stop_deadlines() { deadlines_.stop(); }
  void adopt_listener(int fd) { svr_sock_ = fd; }
  // Closes the listener: the accept loop ends, open connections finish their requests.
  void close_listener() {
    const int fd = svr_sock_.exchange(INVALID_SOCKET);
    if (fd != INVALID_SOCKET) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    return deadlines_.watch(sock, [&] { return library_process_and_close_socket(this, sock); });
  }

  HeaderDeadlines deadlines_;
};

// One thread per open connection, made when needed, up to a bound; connections past it wait.
class ConnectionPool : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t max_threads) : max_threads_(max_threads) {}
  ~ConnectionPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
    ready_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& t : threads)
      t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

struct BindError {
  int code = 0;
  std::string text;
};

BindError bind_error(int code) {
  return {code, fmt::format("{} (os error {})", std::strerror(code), code)};
}

Result<int, BindError> bind_once(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); r != 0) {
    return fail(BindError{0, gai_strerror(r)});
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
  BindError last{0, "could not resolve to any addresses"};
  for (auto* ai = list; ai; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = bind_error(errno);
      continue;
    }
    const int yes = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, kLanListenBacklog) != 0) {
      last = bind_error(errno);
      ::close(fd);
      continue;
    }
    return fd;
  }
  return fail(std::move(last));
}

Result<int> bind_listener(const std::string& host, std::uint16_t port) {
  for (int attempt = 0;; ++attempt) {
    auto fd = bind_once(host, port);
    if (fd) return *fd;
    if (fd.error().code == EADDRINUSE && attempt < kBindRetries) {
      std::this_thread::sleep_for(kBindRetryPause);
      continue;
    }
    return fail(fmt::format("無法綁定埠 {}（可能已被其他程式占用）：{}", port, fd.error().text));
  }
}

std::shared_ptr<LanHttpServer> make_server(const AppHandle& app, const std::string& token) {
  auto server = std::make_shared<LanHttpServer>();
  server->new_task_queue = [] { return new ConnectionPool(kLanMaxConnections); };
  server->set_read_timeout(kLanReadTimeoutSeconds);
  server->set_write_timeout(kLanWriteTimeoutSeconds);
  server->set_keep_alive_timeout(kLanKeepAliveSeconds);
  server->set_payload_max_length(kBodyLimit);
  server->set_tcp_nodelay(true);
  install_lan_routes(*server, RouteState{&app, token});
  return server;
}

// Serves until the listener is closed; the connections still open finish first. When serving ends
// on its own, the slot no longer holds a server that is gone.
void serve(const AppHandle* app, std::shared_ptr<LanHttpServer> server, std::string token,
           std::shared_ptr<std::atomic<bool>> stopped) {
  const bool clean = server->listen_after_bind();
  server->stop_deadlines();
  if (stopped->load()) return;
  if (!clean) std::fputs("[lan_server] serve error: the listener failed\n", stderr);
  if (auto state = app->registry.get()) {
    state->lan_server.with([&](std::optional<LanServerState>& slot) {
      if (slot && slot->token == token) slot.reset();
    });
  }
}

void stop_slot(std::optional<LanServerState>& slot) {
  if (!slot) return;
  auto record = std::move(*slot);
  slot.reset();
  if (record.stop) record.stop();
}

}  // namespace

std::string make_lan_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    for (char c : new_uuid_v4()) {
      if (c != '-') token += c;
    }
  }
  return token;
}

Status<> restart_lan_server(const AppHandle& app, const LanConfig& config) {
  auto state = app.registry.get();
  if (!state) return fail("application state is not ready");
  return state->lan_server.with([&](std::optional<LanServerState>& slot) -> Status<> {
    stop_slot(slot);
    if (!config.enabled) return ok();
    auto fd = bind_listener(state->lan_listen_address, config.port);
    if (!fd) return fail(std::move(fd).error());
    std::string token = make_lan_token();
    auto server = make_server(app, token);
    server->adopt_listener(*fd);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const AppHandle* handle = &app;
    app.runtime.spawn([handle, server, token, stopped] { serve(handle, server, token, stopped); });
    slot = LanServerState{[server, stopped] {
                            stopped->store(true);
                            server->close_listener();
                          },
                          token, config.port};
    return ok();
  });
}

void stop_lan_server(AppState& state) {
  state.lan_server.with([](std::optional<LanServerState>& slot) { stop_slot(slot); });
}

}  // namespace qjv
