/*
 * Keeps at most one LAN server recorded in the state's lan_server slot. restart_lan_server stops
 * the recorded one, binds a listener, starts the engine on it and hands serve() to the
 * application's runtime, where it stays until serving ends. The stop closure in the slot and the
 * serving task share the engine and a stopped flag, by which the task tells a requested stop from
 * a failed listener.
 */
#include "lan_server/server.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "app/runtime.hpp"
#include "lan_server/http_server.hpp"
#include "lan_server/router.hpp"

namespace qjv {

namespace {

// A restart may find the old listener still closing: retry "address in use" this often.
constexpr int kBindRetries = 10;
constexpr auto kBindRetryPause = std::chrono::milliseconds(50);

// Code 0 marks a failure without an errno value, such as an address that does not parse;
// bind_listener does not retry it.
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
    // SO_REUSEADDR has to be set before bind; it lets the port be taken again while connections of
    // the previous listener sit in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, kLanListenBacklog) != 0) {
      // errno is read before close, which may overwrite it.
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
    // Attempts 0 to 9 sleep and try again, attempt 10 reports: eleven tries and ten pauses, 500 ms
    // of waiting. With several addresses, only the error of the last one is seen here.
    if (fd.error().code == EADDRINUSE && attempt < kBindRetries) {
      std::this_thread::sleep_for(kBindRetryPause);
      continue;
    }
    return fail(fmt::format("無法綁定埠 {}（可能已被其他程式占用）：{}", port, fd.error().text));
  }
}

// Switches the listener to non-blocking mode, or closes it.
Status<> make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(fmt::format("設定非阻塞失敗：{}", bind_error(err).text));
  }
  return ok();
}

// Keeps the connections' deadlines until serving has ended: after a stop, once the open
// connections are done; or on its own, when the listener failed, and then the slot no longer holds
// a server that is gone. The workers are joined here, off their own threads.
void serve(const AppHandle* app, std::shared_ptr<HttpServer> server,
           std::shared_ptr<Runtime> workers, std::string token,
           std::shared_ptr<std::atomic<bool>> stopped) {
  const bool clean = server->serve();
  server.reset();
  workers.reset();
  // After a requested stop the slot may already hold the next server, so it is left alone.
  if (stopped->load()) return;
  if (!clean) std::fputs("[lan_server] serve error: the listener failed\n", stderr);
  if (auto state = app->registry.get()) {
    state->lan_server.with([&](std::optional<LanServerState>& slot) {
      // The token identifies the run: a restart may have put a newer server in the slot between
      // the failure and this lock, and that record must stay.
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

HttpServerSetup lan_route_setup(const AppHandle& app, const std::string& token,
                                const LanLimits& limits, Runtime& workers) {
  HttpServerSetup setup;
  setup.limits = limits;
  setup.route = [route = RouteState{&app, token, limits}](const HttpRequest& req) {
    return route_lan_request(route, req);
  };
  setup.spawn = [pool = &workers](std::function<void()> task) { pool->spawn(std::move(task)); };
  setup.common_headers = lan_security_headers();
  return setup;
}

// A UUID has 36 characters, 4 of them hyphens, so each pass adds 32. Hexadecimal digits need no
// percent-encoding, which matters because lan_token_matches compares the raw query.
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
    // The old server goes first because the new one may want the same port. When the server is
    // disabled or a later step fails, the slot stays empty.
    stop_slot(slot);
    if (!config.enabled) return ok();
    auto fd = bind_listener(state->lan_listen_address, config.port);
    if (!fd) return fail(std::move(fd).error());
    if (auto nb = make_non_blocking(*fd); !nb) return fail(std::move(nb).error());
    std::string token = make_lan_token();
    // Imports, exports and project lists are answered on a few threads of their own; requests
    // past them wait in a queue without a thread.
    auto workers = std::make_shared<Runtime>(state->lan_limits.workers);
    HttpServerSetup setup = lan_route_setup(app, token, state->lan_limits, *workers);
    setup.listen_fd = *fd;
    auto started = HttpServer::start(std::move(setup));
    if (!started) return fail(fmt::format("無法啟動區網伺服器：{}", started.error()));
    std::shared_ptr<HttpServer> server = std::move(*started);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const AppHandle* handle = &app;
    // The task holds the worker pool as well, since the engine's spawn function keeps only a plain
    // pointer to it.
    app.runtime.spawn([handle, server, workers, token, stopped] {
      serve(handle, server, workers, token, stopped);
    });
    // The slot's mutex is held until this function returns, so a serve() that fails at once waits
    // for it and then finds this record to clear. The flag is set before stop(), so the task sees
    // it when serving ends.
    slot = LanServerState{[server, stopped] {
                            stopped->store(true);
                            server->stop();
                          },
                          token, config.port};
    return ok();
  });
}

void stop_lan_server(AppState& state) {
  state.lan_server.with([](std::optional<LanServerState>& slot) { stop_slot(slot); });
}

}  // namespace qjv
