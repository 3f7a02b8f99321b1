/*
 * Hands out exclusive advisory locks on a file through flock: FileLock owns the open descriptor
 * and closing it releases the lock, with lock_file waiting for its turn and try_lock_file
 * returning at once.
 */
#include "local_model/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qjv {

namespace {

std::string os_text(int err) {
  return std::generic_category().message(err);
}

Result<int> open_lock_file(const std::filesystem::path& path) {
  // Close-on-exec: a restarted application must not inherit a lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(os_text(errno));
  return fd;
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    // -1 marks the source as empty, so its destructor leaves the moved descriptor alone.
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return fail(std::move(fd).error());
  while (::flock(*fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(*fd);
    return fail(os_text(err));
  }
  return FileLock(*fd);
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return fail(std::move(fd).error());
  while (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(*fd);
    // A lock held elsewhere is no error: the caller gets a success with an empty optional,
    // distinct from a failed open or flock.
    if (err == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(os_text(err));
  }
  return std::optional<FileLock>(FileLock(*fd));
}

}  // namespace qjv
