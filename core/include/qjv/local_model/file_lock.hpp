#pragma once
// Exclusive advisory locks (flock) on small lock files. flock serialises holders in one process as
// well as across processes, since each lock takes its own open file, and the kernel drops a lock
// whose holder died.
#include <filesystem>
#include <optional>

#include "qjv/common/result.hpp"

namespace qjv {

class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  int fd_ = -1;
};

// Waits until the lock on `path` (created when missing) is held. The error is the OS's text.
Result<FileLock> lock_file(const std::filesystem::path& path);

// The lock when it is free now, nullopt while another holder has it.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

}  // namespace qjv
