#pragma once
// A model hub on 127.0.0.1 for download tests: serves files under
// /{repo}/resolve/main/{file}, optionally announcing their SHA-256 the way the real hub does, and
// misbehaving on request.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace qjv::testing {

struct HubFile {
  enum class Mode {
    Normal,      // with Content-Length
    NoLength,    // chunked, no Content-Length
    CutShort,    // Content-Length announced, half the body sent, connection closed
    NotFound,    // 404
    WaitForGate  // headers, a first piece, then nothing until the gate opens
  };
  std::string body;
  Mode mode = Mode::Normal;
  // Sent as X-Linked-Etag when set (the digest the hub announces).
  std::string announced_sha256;
};

class FakeHub {
 public:
  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // "http://127.0.0.1:{port}"
  const std::string& base() const { return base_; }
  void serve(const std::string& repo, const std::string& file, HubFile content);
  // Requests of the file's body (GET) and of its headers only (HEAD).
  int gets(const std::string& file) const;
  int heads(const std::string& file) const;
  // Lets WaitForGate files go on; a request waiting when the hub is destroyed ends too.
  void open_gate();
  // Blocks until a WaitForGate body has begun.
  void wait_until_waiting();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string base_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool gate_open_ = false;
  int waiting_ = 0;
  std::map<std::string, HubFile> files_;  // by "repo/file"
  std::map<std::string, int> gets_, heads_;
};

}  // namespace qjv::testing
