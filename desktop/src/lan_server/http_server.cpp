#include "lan_server/http_server.hpp"

#include <microhttpd.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>

namespace qjv {

namespace {

using Clock = HttpServer::Clock;
constexpr auto kNever = Clock::time_point::max();

// Two network threads: reading bodies into files is all they do, and one alone keeps up with
// loopback; the second keeps one busy connection from delaying the others.
constexpr unsigned kNetworkThreads = 2;
// How often the deadline keeper looks at the connections even when no deadline is near.
constexpr auto kWatchTick = std::chrono::milliseconds(250);
// File descriptors kept for everything else the application opens.
constexpr rlim_t kOtherFiles = 512;

// Every connection takes a descriptor: raise the soft limit towards the hard one when the
// connections would not fit, and serve fewer connections when it cannot be raised.
unsigned connections_that_fit(unsigned wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = wanted + kOtherFiles;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
  return static_cast<unsigned>(limit.rlim_cur > 2 * kOtherFiles ? limit.rlim_cur - kOtherFiles
                                                                : limit.rlim_cur / 2);
}

// Out of descriptors or memory, the accept loop waits this long before it tries again.
constexpr int kAcceptPauseMs = 100;

HttpServer::Connection* connection_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<HttpServer::Connection*>(info->socket_context) : nullptr;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, std::size_t key_size,
                          const char* value, std::size_t value_size) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
      std::string(key ? key : "", key ? key_size : 0),
      std::string(value ? value : "", value ? value_size : 0));
  return MHD_YES;
}

HttpResponse internal_error() {
  return plain_text_response(500, "Internal Server Error");
}

}  // namespace

struct HttpServer::Exchange {
  HttpRequest request;
  bool routed = false;
  bool refused = false;  // the work takes no more of the body
  std::uint64_t body_bytes = 0;
  std::unique_ptr<RequestWork> work;
};

struct HttpServer::Callbacks {
  // Called with the request line's target as sent, before anything is decoded.
  static void* uri(void*, const char* uri, MHD_Connection*) {
    auto* ex = new Exchange;
    ex->request.target = uri ? uri : "";
    return ex;
  }

  static MHD_Result access(void* cls, MHD_Connection* c, const char* url, const char* method,
                           const char*, const char* upload_data, std::size_t* upload_data_size,
                           void** con_cls) {
    auto* ex = static_cast<Exchange*>(*con_cls);
    if (!ex) {
      ex = new Exchange;
      ex->request.target = url ? url : "";
      *con_cls = ex;
    }
    return static_cast<HttpServer*>(cls)->request(c, *ex, method, upload_data, upload_data_size)
               ? MHD_YES
               : MHD_NO;
  }

  static void completed(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*con_cls);
    *con_cls = nullptr;
    auto* self = static_cast<HttpServer*>(cls);
    if (Connection* conn = connection_of(c)) {
      std::lock_guard lock(self->mutex_);
      conn->in_request = false;
      conn->phase_start = Clock::now();
      conn->due = conn->phase_start + self->setup_.limits.header_time;
    }
    self->wake_.notify_all();
  }

  // The library reports a connection closed before it closes its socket, so the deadline keeper,
  // which shuts sockets down under the same mutex, never reaches a number given to another.
  static void connection(void* cls, MHD_Connection* c, void** socket_context,
                         MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<HttpServer*>(cls);
    std::lock_guard lock(self->mutex_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      const auto now = Clock::now();
      Connection& conn = self->connections_.emplace_back();
      conn.fd = info ? info->connect_fd : -1;
      conn.phase_start = now;
      conn.due = now + self->setup_.limits.header_time;
      *socket_context = &conn;
    } else {
      const auto* conn = static_cast<Connection*>(*socket_context);
      self->connections_.remove_if([&](const Connection& e) { return &e == conn; });
      *socket_context = nullptr;
      self->wake_.notify_all();
    }
  }
};

HttpServer::HttpServer(HttpServerSetup setup) : setup_(std::move(setup)) {}

Result<std::shared_ptr<HttpServer>> HttpServer::start(HttpServerSetup setup) {
  std::shared_ptr<HttpServer> server(new HttpServer(std::move(setup)));
  const LanLimits& limits = server->setup_.limits;
  const auto idle_seconds =
      static_cast<unsigned>(std::max<long long>(1, (limits.idle_time.count() + 999) / 1000));
  // The listener is ours, not the library's: to stop accepting on an epoll daemon the library
  // would be quiesced, which races its network threads' own removal of the listener from their
  // epoll sets and aborts the process when it loses.
  server->daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0,
      nullptr, nullptr, &Callbacks::access, server.get(),                     //
      MHD_OPTION_THREAD_POOL_SIZE, kNetworkThreads,                           //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.header_memory,               //
      MHD_OPTION_CONNECTION_LIMIT, connections_that_fit(limits.connections),  //
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.connections_per_address,     //
      MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds,                            //
      MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::uri, server.get(),             //
      MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, server.get(),       //
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, server.get(),     //
      MHD_OPTION_END);
  // On failure the destructor closes the listener.
  if (!server->daemon_) return fail("the HTTP library did not start");
  server->wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (server->wake_fd_ < 0) return fail("no event descriptor for the accept loop");
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

HttpServer::~HttpServer() {
  stop_accepting();
  // Only when serving never ran: serve() stops the library itself.
  if (daemon_) MHD_stop_daemon(daemon_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd watched[2] = {{setup_.listen_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
    if (watched[1].revents != 0) return;
    for (;;) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const int fd = ::accept4(setup_.listen_fd, reinterpret_cast<sockaddr*>(&from), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // The library applies its connection limits here and closes what it refuses.
        MHD_add_connection(daemon_, fd, reinterpret_cast<sockaddr*>(&from), length);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd wake{wake_fd_, POLLIN, 0};
        if (::poll(&wake, 1, kAcceptPauseMs) > 0) return;
        break;
      }
      // The listener itself failed.
      {
        std::lock_guard lock(mutex_);
        listener_failed_ = true;
      }
      wake_.notify_all();
      return;
    }
  }
}

void HttpServer::stop_accepting() {
  std::call_once(accept_stopped_, [this] {
    if (acceptor_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
      acceptor_.join();
    }
    ::close(setup_.listen_fd);
  });
}

bool HttpServer::request(MHD_Connection* c, Exchange& ex, const char* method,
                         const char* upload_data, std::size_t* upload_data_size) {
  Connection* conn = connection_of(c);
  if (!ex.routed) {
    // The head is in: from here the whole request has its own deadline.
    ex.routed = true;
    ex.request.method = method ? method : "";
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, &collect_header, &ex.request.headers);
    {
      std::lock_guard lock(mutex_);
      // A head that comes in once the server is stopping begins no new request: the connection
      // closes unanswered.
      if (stopping_) return false;
      if (conn) {
        conn->in_request = true;
        conn->due = conn->phase_start + setup_.limits.request_time;
      }
    }
    if (ex.request.headers.size() > setup_.limits.header_fields) {
      return queue(c, plain_text_response(431, "Request Header Fields Too Large"));
    }
    Routed routed;
    try {
      routed = setup_.route(ex.request);
    } catch (const std::exception&) {
      routed.now = internal_error();
    }
    if (routed.now) return queue(c, *routed.now);
    if (!routed.work) return queue(c, internal_error());
    ex.work = std::move(routed.work);
    return true;
  }
  if (*upload_data_size > 0) {
    const std::string_view bytes(upload_data, *upload_data_size);
    *upload_data_size = 0;
    ex.body_bytes += bytes.size();
    if (!ex.refused) {
      try {
        ex.refused = !ex.work->body(bytes);
      } catch (const std::exception&) {
        ex.refused = true;
      }
    }
    // The library cannot answer before the body is in: a refused body is thrown away as it
    // comes, up to a bound.
    return !ex.refused || ex.body_bytes <= setup_.limits.refused_body_bytes;
  }
  // The whole request is in.
  answer_later(c, ex);
  return true;
}

void HttpServer::answer_later(MHD_Connection* c, Exchange& ex) {
  Connection* conn = connection_of(c);
  if (conn) set_due(*conn, kNever);
  MHD_suspend_connection(c);
  // Answers once, on a worker; should the worker never run it (the runtime is shutting down),
  // dropping it answers here, so no connection stays suspended for ever.
  struct Answer {
    std::shared_ptr<HttpServer> server;
    MHD_Connection* connection;
    Connection* conn;
    RequestWork* work;
    bool done = false;
    void run() {
      done = true;
      HttpResponse res;
      try {
        res = work->finish();
      } catch (const std::exception&) {
        res = internal_error();
      }
      server->queue(connection, res);
      if (conn) server->set_due(*conn, Clock::now() + server->setup_.limits.request_time);
      MHD_resume_connection(connection);
    }
    ~Answer() {
      if (!done) run();
    }
  };
  std::shared_ptr<Answer> answer(new Answer{shared_from_this(), c, conn, ex.work.get()});
  setup_.spawn([answer] { answer->run(); });
}

bool HttpServer::queue(MHD_Connection* c, const HttpResponse& res) {
  MHD_Response* r = MHD_create_response_from_buffer(
      res.body.size(), const_cast<char*>(res.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return false;
  using Fields = std::vector<std::pair<std::string, std::string>>;
  for (const Fields* fields : std::array<const Fields*, 2>{&setup_.common_headers, &res.headers}) {
    for (const auto& [name, value] : *fields)
      MHD_add_response_header(r, name.c_str(), value.c_str());
  }
  bool closing = false;
  {
    std::lock_guard lock(mutex_);
    closing = stopping_;
  }
  if (closing) MHD_add_response_header(r, "Connection", "close");
  const bool queued = MHD_queue_response(c, static_cast<unsigned>(res.status), r) == MHD_YES;
  MHD_destroy_response(r);
  return queued;
}

void HttpServer::set_due(Connection& c, Clock::time_point due) {
  {
    std::lock_guard lock(mutex_);
    c.due = due;
  }
  wake_.notify_all();
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_accepting();
  wake_.notify_all();
}

bool HttpServer::serve() {
  bool listener_failed = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    auto next = now + kWatchTick;
    for (auto& c : connections_) {
      // Late, or idle while the server stops: shutting the socket down makes the library close
      // the connection.
      if (c.due <= now || (stopping_ && !c.in_request)) {
        ::shutdown(c.fd, SHUT_RDWR);
        c.due = kNever;
      } else {
        next = std::min(next, c.due);
      }
    }
    if (!stopping_ && listener_failed_) {
      listener_failed = true;
      stopping_ = true;
      lock.unlock();
      stop_accepting();
      lock.lock();
      continue;
    }
    if (stopping_ && connections_.empty()) break;
    wake_.wait_until(lock, next);
  }
  lock.unlock();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  return !listener_failed;
}

}  // namespace qjv
