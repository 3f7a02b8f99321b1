/*
 * Serves the LAN routes over Boost.Beast with asynchronous reads and writes on a few network
 * threads. An accepted connection that fits the limits becomes a Session, which reads a head, asks
 * the routes about it, and then either answers at once or feeds the body to the request's work.
 * The work's finish() is handed to setup.spawn, and its answer returns to the connection's strand
 * to be written. A kept-alive connection then starts over with the next head. Sessions share the
 * Front, whose connection counts have their own mutex.
 */
#include "beast/beast_front.hpp"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/runtime.hpp"
#include "lan_server/http_server.hpp"
#include "lan_server/server.hpp"

namespace qjv::bench {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// As many as the libmicrohttpd server runs.
constexpr unsigned kNetworkThreads = 2;
// Body bytes taken from the stream per read while a body comes in, as much as libmicrohttpd's
// memory per connection: the stream's buffer is grown to it (Beast reads no more than the buffer
// holds, a few hundred bytes after a small head) and the parser hands the bytes on through as
// much again.
constexpr std::size_t kBodyChunk = 32 * 1024;

struct Front;

// Connections open in all and per client address, refused at accept past the limits.
struct ConnectionCount {
  std::mutex mutex;
  std::map<std::string, unsigned> per_address;
  unsigned total = 0;

  // Check and count happen under one lock, so two connections accepted at once cannot both take
  // the last place. Each true result must be matched by one leave() with the same address.
  bool admit(const std::string& address, const LanLimits& limits) {
    std::lock_guard lock(mutex);
    if (total >= limits.connections || per_address[address] >= limits.connections_per_address) {
      return false;
    }
    ++total;
    ++per_address[address];
    return true;
  }
  void leave(const std::string& address) {
    std::lock_guard lock(mutex);
    --total;
    // Dropping the entry at zero keeps the map from growing with every address ever seen.
    if (--per_address[address] == 0) per_address.erase(address);
  }
};

// One connection. Nothing owns a Session but its pending handlers and the spawned task, each
// through a shared_ptr: when the last of them ends without starting another step, the destructor
// gives the place back. So a Session may be made only after admit() said yes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Front> front, std::string address);
  ~Session();
  void read_head();

 private:
  void on_head(beast::error_code ec);
  void read_body();
  void on_body(beast::error_code ec);
  void answer(const HttpResponse& res);
  void close();

  beast::tcp_stream stream_;
  std::shared_ptr<Front> front_;
  std::string address_;
  beast::flat_buffer buffer_;
  // A parser serves one message, so each request gets a new one in place.
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::vector<char> chunk_;  // while a body comes in
  std::unique_ptr<RequestWork> work_;
  std::size_t body_bytes_ = 0;
  bool refused_ = false;
  bool keep_alive_ = false;
};

// `io` is declared before `acceptor`, which is built on it. Must be held by a shared_ptr before
// accept() is called, as that uses shared_from_this().
struct Front : std::enable_shared_from_this<Front> {
  explicit Front(HttpServerSetup s) : setup(std::move(s)), acceptor(io) {}

  HttpServerSetup setup;
  asio::io_context io{kNetworkThreads};
  tcp::acceptor acceptor;
  ConnectionCount connections;
  std::vector<std::thread> threads;

  void accept() {
    // Each socket gets its own strand: handlers of one connection never run at the same time,
    // though several threads run the context.
    acceptor.async_accept(asio::make_strand(io),
                          [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                            // A cancelled accept ends the loop; after other errors it goes on with
                            // the next connection.
                            if (ec == asio::error::operation_aborted) return;
                            if (!ec) {
                              beast::error_code peer_ec;
                              const auto peer = s.remote_endpoint(peer_ec);
                              // A peer already gone has no address; such connections are counted
                              // together under the empty one.
                              const std::string address = peer_ec ? "" : peer.address().to_string();
                              // As libmicrohttpd does: an answer's head and body leave at once,
                              // never held back
                              // for the client's delayed acknowledgement.
                              s.set_option(tcp::no_delay(true), peer_ec);
                              // When refused, `s` is not moved from and closes as this handler
                              // returns.
                              if (self->connections.admit(address, self->setup.limits)) {
                                std::make_shared<Session>(std::move(s), self, address)->read_head();
                              }
                            }
                            self->accept();
                          });
  }
};

Session::Session(tcp::socket socket, std::shared_ptr<Front> front, std::string address)
    : stream_(std::move(socket)), front_(std::move(front)), address_(std::move(address)) {}

Session::~Session() {
  front_->connections.leave(address_);
}

void Session::read_head() {
  const auto& limits = front_->setup.limits;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits.header_memory));
  // Room for the largest sound body and, past a refusal, as much again thrown away.
  parser_->body_limit(std::uint64_t{64} * 1024 * 1024 + limits.refused_body_bytes);
  work_.reset();
  body_bytes_ = 0;
  refused_ = false;
  // On a kept-alive connection this also bounds the idle wait for the next request.
  stream_.expires_after(limits.header_time);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
}

void Session::on_head(beast::error_code ec) {
  const auto& limits = front_->setup.limits;
  // The rest of the head is still unread, so the connection cannot serve another request after
  // this answer.
  if (ec == http::error::header_limit) {
    keep_alive_ = false;
    return answer(plain_text_response(431, "Request Header Fields Too Large"));
  }
  if (ec) return close();
  // From here the whole request has its own deadline.
  stream_.expires_after(limits.request_time);
  const auto& head = parser_->get();
  keep_alive_ = head.keep_alive();
  HttpRequest req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  for (const auto& field : head)
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  if (req.headers.size() > limits.header_fields) {
    keep_alive_ = false;
    return answer(plain_text_response(431, "Request Header Fields Too Large"));
  }
  Routed routed;
  try {
    // Routing sees the head alone: it either answers now or returns the work that will take the
    // body.
    routed = front_->setup.route(req);
  } catch (const std::exception&) {
    routed.now = plain_text_response(500, "Internal Server Error");
  }
  if (routed.now) {
    // An answer before the body: the connection cannot be reused unless the body is empty.
    if (!parser_->is_done()) keep_alive_ = false;
    return answer(*routed.now);
  }
  work_ = std::move(routed.work);
  buffer_.reserve(kBodyChunk);
  chunk_.resize(kBodyChunk);
  read_body();
}

void Session::read_body() {
  // Also true at once for a request without a body; the work then goes straight to finish().
  if (parser_->is_done()) {
    stream_.expires_never();
    chunk_ = {};
    // Bytes already read of a following request stay in the buffer; only the spare room goes.
    buffer_.shrink_to_fit();
    auto self = shared_from_this();
    front_->setup.spawn([self] {
      HttpResponse res;
      try {
        res = self->work_->finish();
      } catch (const std::exception&) {
        res = plain_text_response(500, "Internal Server Error");
      }
      // The stream may be touched only on its strand, so the answer is passed back there.
      asio::dispatch(self->stream_.get_executor(), [self, res] { self->answer(res); });
    });
    return;
  }
  // The parser moves `data` and `size` on as it writes, so both are set anew before each read.
  auto& body = parser_->get().body();
  body.data = chunk_.data();
  body.size = chunk_.size();
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

void Session::on_body(beast::error_code ec) {
  // The chunk is full and more body follows: not a failure, just the time to hand the chunk on.
  if (ec == http::error::need_buffer) ec = {};
  if (ec) return close();
  // `size` is now the room left. A body of 40000 bytes leaves 0, then 25536, so `got` is 32768,
  // then 7232.
  const std::size_t got = chunk_.size() - parser_->get().body().size;
  body_bytes_ += got;
  if (!refused_ && got > 0) {
    try {
      // After a refusal the bytes are still read but dropped, so the client can finish sending and
      // receive the answer from finish().
      refused_ = !work_->body(std::string_view(chunk_.data(), got));
    } catch (const std::exception&) {
      refused_ = true;
    }
  }
  // The count runs from the body's first byte, not from the refusal; past the bound the connection
  // closes without an answer.
  if (refused_ && body_bytes_ > front_->setup.limits.refused_body_bytes) return close();
  read_body();
}

void Session::answer(const HttpResponse& res) {
  // Shared with the write handler, because the message must outlive the asynchronous write. 11
  // stands for HTTP/1.1.
  auto out = std::make_shared<http::response<http::string_body>>(
      static_cast<http::status>(res.status), 11);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Common headers go first: set() replaces a field of the same name, so the response's own value
  // wins.
  for (const Fields* fields :
       std::array<const Fields*, 2>{&front_->setup.common_headers, &res.headers}) {
    for (const auto& [name, value] : *fields)
      out->set(name, value);
  }
  out->body() = res.body;
  out->keep_alive(keep_alive_);
  // Derives Content-Length from the body, so it comes after the body is set.
  out->prepare_payload();
  stream_.expires_after(front_->setup.limits.request_time);
  http::async_write(stream_, *out,
                    [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
                      if (ec || !self->keep_alive_) return self->close();
                      self->read_head();
                    });
}

void Session::close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.close();
}

}  // namespace

std::shared_ptr<void> serve_lan_routes_on_beast(const AppHandle& app, std::uint16_t port,
                                                const std::string& token) {
  auto state = app.registry.get();
  auto workers = std::make_shared<Runtime>(state->lan_limits.workers);
  auto front = std::make_shared<Front>(lan_route_setup(app, token, state->lan_limits, *workers));
  front->acceptor.open(tcp::v4());
  // Takes effect only when set before bind.
  front->acceptor.set_option(tcp::acceptor::reuse_address(true));
  front->acceptor.bind({asio::ip::address_v4::loopback(), port});
  front->acceptor.listen(kLanListenBacklog);
  // Queued before the threads start, as run() returns at once when the context has no work.
  front->accept();
  for (unsigned i = 0; i < kNetworkThreads; ++i)
    front->threads.emplace_back([f = front.get()] { f->io.run(); });
  // Stops the threads on drop, then the workers; sessions still open end with the context.
  return std::shared_ptr<void>(nullptr, [front, workers](void*) {
    // A shared_ptr given a deleter runs it even on a null pointer, so the handle's value says
    // nothing about success. stop() must precede the joins: the pending accept would otherwise
    // keep run() from returning.
    front->io.stop();
    for (auto& t : front->threads)
      t.join();
  });
}

}  // namespace qjv::bench
