#pragma once
// A deadline for the header phase of each request on a LAN connection. The read time-out starts
// again with every byte, so a client trickling its request line and headers would otherwise hold
// a connection, and one of the bounded connection places, for ever.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace qjv {

class HeaderDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the watchdog thread; `limit` is the time a request has for its request line and
  // headers, counted from the connection's start or from the previous response.
  explicit HeaderDeadlines(Clock::duration limit);
  ~HeaderDeadlines();
  HeaderDeadlines(const HeaderDeadlines&) = delete;
  HeaderDeadlines& operator=(const HeaderDeadlines&) = delete;

  // Runs `serve` (the connection's whole life, on this thread) while watching `sock`: a request
  // whose headers are late has the socket shut down under it, which ends the connection.
  bool watch(int sock, const std::function<bool()>& serve);

  // On a connection's thread inside watch(): the current request's headers are in (its body has
  // only the read time-out), or its response is out (the next request's headers are due).
  static void headers_received();
  static void response_sent();

  // Ends the watchdog thread; connections still open are no longer cut.
  void stop();

 private:
  struct Entry {
    HeaderDeadlines* owner;
    int fd;
    Clock::time_point due;
  };

  // The connection served on this thread, if any.
  static thread_local Entry* current_;

  void run();
  void set_due(Entry& entry, Clock::time_point due);

  const Clock::duration limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Entry> entries_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qjv
