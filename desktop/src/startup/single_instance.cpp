/*
 * Keeps one process per data folder with a file lock and a Unix socket beside it. claim takes the
 * lock, then listen puts up the socket and serves it from a thread;
 * ask_running_instance_to_present is the client side, used by a process that was refused the lock.
 * listen relies on the lock being held, because it removes whatever socket file it finds. Impl
 * owns the thread and both descriptors and releases them in a fixed order.
 */
#include "startup/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace qjv {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRetryEvery{100};
// A running instance answers at once; one that does not within this is hung or gone.
constexpr int kAnswerSeconds = 3;
// Three bytes travel; both sides leave out the terminating zero with sizeof kAnswer - 1.
constexpr char kAnswer[] = "ok\n";

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

// The socket's address; false when the path does not fit one.
bool socket_address(const fs::path& data_dir, sockaddr_un& addr) {
  const std::string path = (data_dir / kInstanceSocketFile).string();
  addr = {};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit as well: with Linux's 108-byte sun_path, 107 characters pass and
  // 108 are refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

struct InstanceLock::Impl {
  fs::path data_dir;
  int lock_fd = -1;
  int listen_fd = -1;
  std::thread listener;

  // The thread is joined before its descriptor is closed, so it cannot accept on a reused number.
  // The lock goes last: released earlier, a new holder could create its socket file and have it
  // unlinked here.
  ~Impl() {
    if (listener.joinable()) {
      // Wakes the blocked accept, which then fails and ends the loop.
      ::shutdown(listen_fd, SHUT_RDWR);
      listener.join();
    }
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink((data_dir / kInstanceSocketFile).c_str());
    }
    if (lock_fd >= 0) ::close(lock_fd);
  }
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The listener thread captures no pointer to the lock or its Impl, so moving a listening lock is
// fine. A moved-from lock has no Impl, and listen must not be called on it.
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

Result<InstanceLock, InstanceLock::Error> InstanceLock::claim(const fs::path& data_dir,
                                                              std::chrono::milliseconds wait) {
  std::error_code ec;
  // True only when a folder was created, so the permissions of an existing one stay as they are. A
  // failure shows up in the open below.
  if (fs::create_directories(data_dir, ec)) {
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  auto impl = std::make_unique<Impl>();
  impl->data_dir = data_dir;
  impl->lock_fd =
      ::open((data_dir / kInstanceLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl->lock_fd < 0) return fail(Error{Refusal::Failed, errno_text(errno)});
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The lock belongs to the open file, so it lasts exactly as long as this process keeps it.
  while (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(Error{Refusal::Failed, errno_text(errno)});
    // Checked after a try, so a wait of zero still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Error{Refusal::HeldByAnother, {}});
    }
    // flock has no timeout, so the wait is polled: 10 seconds give about 100 tries.
    std::this_thread::sleep_for(kRetryEvery);
  }
  return InstanceLock(std::move(impl));
}

bool InstanceLock::listen(std::function<void()> present) {
  Impl& impl = *impl_;
  sockaddr_un addr{};
  if (impl.listen_fd >= 0 || !socket_address(impl.data_dir, addr)) return false;
  // A socket file left by a process that was killed; this process holds the lock now.
  ::unlink(addr.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  // Set only once the socket listens, so a failed attempt leaves Impl unchanged and a second
  // successful call is refused.
  impl.listen_fd = fd;
  impl.listener = std::thread([fd, present = std::move(present)] {
    for (;;) {
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Runs before the reply, so the other process reads its answer only after present has
      // returned.
      present();
      (void)::send(peer, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(peer);
    }
  });
  return true;
}

bool ask_running_instance_to_present(const fs::path& data_dir) {
  sockaddr_un addr{};
  if (!socket_address(data_dir, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Limits each recv; when it expires, recv returns an error and the loop below ends without an
  // answer.
  timeval timeout{kAnswerSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char reply[sizeof kAnswer - 1] = {};
    std::size_t got = 0;
    // A stream may deliver the three bytes in pieces. A return of 0 means the peer closed early.
    while (got < sizeof reply) {
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    answered = got == sizeof reply && std::memcmp(reply, kAnswer, sizeof reply) == 0;
  }
  ::close(fd);
  return answered;
}

}  // namespace qjv
