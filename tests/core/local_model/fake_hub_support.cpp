/*
 * Runs a small HTTP server on its own thread, so that download tests can talk to a real socket.
 * The constructor installs one route, binds a port and starts the thread. Each request copies the
 * matching entry under the mutex and streams that copy in pieces, in the way its mode asks. The
 * same mutex and condition variable guard the counters and the gate, through which a test can hold
 * a transfer open at a known point. The destructor opens the gate before it stops the server.
 */
#include "core/local_model/fake_hub.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace qjv::testing {

namespace {

// Pieces small enough that a file of a few hundred kilobytes arrives in many chunks.
constexpr std::size_t kPiece = 16 * 1024;

}  // namespace

FakeHub::FakeHub() : server_(std::make_unique<httplib::Server>()) {
  // One request per connection: no worker lingers on an idle connection when the hub stops.
  server_->set_keep_alive_max_count(1);
  // httplib also sends HEAD requests to Get handlers, which is why the handler looks at the method
  // before counting.
  server_->Get(
      R"(/(.+)/resolve/main/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        // The first group is greedy and may hold slashes, so "org/name" works as a repo; the file
        // name may not hold one.
        const std::string key = req.matches[1].str() + "/" + req.matches[2].str();
        const std::string file = req.matches[2].str();
        HubFile content;
        {
          // The lock covers the counting and the copy, not the transfer, so a later serve()
          // doesn't change a response already under way.
          std::lock_guard lock(mutex_);
          (req.method == "HEAD" ? heads_ : gets_)[file]++;
          auto it = files_.find(key);
          if (it == files_.end() || it->second.mode == HubFile::Mode::NotFound) {
            res.status = 404;
            res.set_content("Entry not found", "text/plain");
            return;
          }
          content = it->second;
        }
        if (!content.announced_sha256.empty()) {
          res.set_header("X-Linked-Etag", "\"" + content.announced_sha256 + "\"");
        }
        // The providers run after this handler has returned, so they share ownership of the body
        // instead of pointing into a local.
        auto body = std::make_shared<std::string>(std::move(content.body));
        switch (content.mode) {
          case HubFile::Mode::NoLength:
            res.set_chunked_content_provider(
                "application/octet-stream",
                [body, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                  // Without a length the provider must end the body itself: once all bytes are
                  // sent, one more call writes nothing and calls done().
                  if (sent < body->size()) {
                    const std::size_t n = std::min(kPiece, body->size() - sent);
                    sink.write(body->data() + sent, n);
                    sent += n;
                  } else {
                    sink.done();
                  }
                  return true;
                });
            return;
          case HubFile::Mode::CutShort:
            res.set_content_provider(
                body->size(), "application/octet-stream",
                [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                  // Returning false makes httplib drop the connection. A body of 100 KiB stops at
                  // 51200 bytes: three full pieces, one of 2048, then the refusal.
                  if (offset >= body->size() / 2) return false;
                  sink.write(body->data() + offset, std::min(kPiece, body->size() / 2 - offset));
                  return true;
                });
            return;
          case HubFile::Mode::WaitForGate:
            res.set_content_provider(
                body->size(), "application/octet-stream",
                [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                  // The first piece goes out without waiting. A body of at most 16384 bytes is
                  // complete by then and doesn't reach the gate, so tests need a larger one.
                  if (offset > 0) {
                    std::unique_lock lock(mutex_);
                    ++waiting_;
                    changed_.notify_all();
                    changed_.wait(lock, [this] { return gate_open_; });
                    --waiting_;
                  }
                  sink.write(body->data() + offset, std::min(kPiece, body->size() - offset));
                  return true;
                });
            return;
          case HubFile::Mode::Normal:
          case HubFile::Mode::NotFound:
            break;
        }
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   sink.write(body->data() + offset,
                                              std::min(kPiece, body->size() - offset));
                                   return true;
                                 });
      });
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the fake hub cannot listen");
  base_ = "http://127.0.0.1:" + std::to_string(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeHub::~FakeHub() {
  // A worker blocked at the gate would keep the server from finishing, and the join below would
  // hang.
  open_gate();
  server_->stop();
  thread_.join();
}

void FakeHub::serve(const std::string& repo, const std::string& file, HubFile content) {
  std::lock_guard lock(mutex_);
  files_[repo + "/" + file] = std::move(content);
}

int FakeHub::gets(const std::string& file) const {
  std::lock_guard lock(mutex_);
  auto it = gets_.find(file);
  return it == gets_.end() ? 0 : it->second;
}

int FakeHub::heads(const std::string& file) const {
  std::lock_guard lock(mutex_);
  auto it = heads_.find(file);
  return it == heads_.end() ? 0 : it->second;
}

void FakeHub::open_gate() {
  std::lock_guard lock(mutex_);
  // The gate isn't closed again: later WaitForGate transfers pass straight through.
  gate_open_ = true;
  changed_.notify_all();
}

void FakeHub::wait_until_waiting() {
  std::unique_lock lock(mutex_);
  // Gives up after 30 seconds and returns normally, so a caller can't take the return as proof
  // that a body is waiting.
  changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waiting_ > 0; });
}

}  // namespace qjv::testing
