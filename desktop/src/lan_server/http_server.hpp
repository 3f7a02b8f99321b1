#pragma once
// The LAN server's HTTP engine on GNU libmicrohttpd, made for clients that may be hostile or
// slow: a thread of its own accepts connections, a few event-driven threads serve them (a client
// that trickles costs a few kilobytes, not a thread), headers must fit a fixed amount of memory,
// connections are bounded in number per address and in all, and every request has deadlines for its
// head and for the whole of it. Work that needs the request's body or time (an import, an export)
// runs off the network threads while its connection waits.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/lan_limits.hpp"
#include "lan_server/http.hpp"
#include "qjv/common.hpp"

struct MHD_Daemon;
struct MHD_Connection;

namespace qjv {

struct HttpServerSetup {
  // Bound, listening and non-blocking; the server owns it from here.
  int listen_fd = -1;
  LanLimits limits;
  // Decides on each request once its head is in; called on a network thread.
  std::function<Routed(const HttpRequest&)> route;
  // Runs a request's work on another thread.
  std::function<void(std::function<void()>)> spawn;
  // Fields added to every answer.
  std::vector<std::pair<std::string, std::string>> common_headers;
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the network threads; the error is the library's refusal, for the log.
  static Result<std::shared_ptr<HttpServer>> start(HttpServerSetup setup);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops accepting and frees the port at once; requests being served finish, then their
  // connections close, and idle connections close now.
  void stop();

  // Keeps the connections' deadlines until serving has ended: after stop(), once the last
  // connection is gone (true), or when the listener failed on its own (false).
  bool serve();

  // One open connection, as the deadline keeper sees it (the library's socket context).
  struct Connection {
    int fd = -1;
    Clock::time_point phase_start;  // when its current request began (or its head became due)
    Clock::time_point due;          // cut it then
    bool in_request = false;        // a request's head is in and its answer not yet sent
  };

 private:
  struct Exchange;
  explicit HttpServer(HttpServerSetup setup);

  // The library's callbacks.
  struct Callbacks;
  friend struct Callbacks;

  // The access handler's part: true to go on, false to drop the connection.
  bool request(MHD_Connection* connection, Exchange& ex, const char* method,
               const char* upload_data, std::size_t* upload_data_size);
  // Suspends the connection and answers from a worker thread.
  void answer_later(MHD_Connection* connection, Exchange& ex);
  bool queue(MHD_Connection* connection, const HttpResponse& res);
  void set_due(Connection& c, Clock::time_point due);
  // Accepts connections and hands them to the library until told to stop or the listener fails.
  void accept_loop();
  // Ends the accept loop and closes the listener, which frees the port; once only.
  void stop_accepting();

  HttpServerSetup setup_;
  MHD_Daemon* daemon_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Connection> connections_;
  bool stopping_ = false;
  bool listener_failed_ = false;
  int wake_fd_ = -1;  // an eventfd: the accept loop's signal to end
  std::thread acceptor_;
  std::once_flag accept_stopped_;
};

}  // namespace qjv
