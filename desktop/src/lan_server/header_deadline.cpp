/*
 * Cuts connections whose request headers come too late. Each connection's thread enters itself in
 * a mutex-guarded list and serves, moving its due time through a thread-local pointer, while one
 * watchdog thread sleeps until the nearest due time and shuts late sockets down.
 */
#include "lan_server/header_deadline.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qjv {

namespace {

constexpr auto kNever = HeaderDeadlines::Clock::time_point::max();

}  // namespace

thread_local HeaderDeadlines::Entry* HeaderDeadlines::current_ = nullptr;

// The thread uses the other members at once, so thread_ must stay the last one declared.
HeaderDeadlines::HeaderDeadlines(Clock::duration limit)
    : limit_(limit), thread_([this] { run(); }) {}

HeaderDeadlines::~HeaderDeadlines() {
  stop();
}

void HeaderDeadlines::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that run() cannot miss it between its test and its wait.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HeaderDeadlines::watch(int sock, const std::function<bool()>& serve) {
  // The duplicate keeps the socket's number taken until the watch ends, so a late shutdown can
  // never reach a newer connection that was given the same number.
  const int fd = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return serve();
  std::list<Entry>::iterator it;
  {
    std::lock_guard lock(mutex_);
    it = entries_.insert(entries_.end(), Entry{this, fd, Clock::now() + limit_});
  }
  wake_.notify_one();
  // A destructor, so the entry also goes when `serve` throws. It is erased before the descriptor
  // closes, so run() never holds a closed one.
  struct Unwatch {
    HeaderDeadlines* self;
    std::list<Entry>::iterator it;
    ~Unwatch() {
      current_ = nullptr;
      const int fd = it->fd;
      {
        std::lock_guard lock(self->mutex_);
        self->entries_.erase(it);
      }
      ::close(fd);
    }
  } unwatch{this, it};
  current_ = &*it;
  return serve();
}

void HeaderDeadlines::headers_received() {
  if (current_) current_->owner->set_due(*current_, kNever);
}

void HeaderDeadlines::response_sent() {
  if (current_) current_->owner->set_due(*current_, Clock::now() + current_->owner->limit_);
}

void HeaderDeadlines::set_due(Entry& entry, Clock::time_point due) {
  {
    std::lock_guard lock(mutex_);
    entry.due = due;
  }
  // A later due time needs no wake-up: run() wakes at the old time and finds nothing late.
  if (due != kNever) wake_.notify_one();
}

void HeaderDeadlines::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    auto next = kNever;
    for (auto& e : entries_) {
      if (e.due <= now) {
        ::shutdown(e.fd, SHUT_RDWR);
        // Keeps the next pass from shutting the same socket again.
        e.due = kNever;
      } else if (e.due < next) {
        next = e.due;
      }
    }
    if (next == kNever) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

}  // namespace qjv
