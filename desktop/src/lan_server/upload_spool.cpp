/*
 * Keeps an upload's bytes in an already nameless file, reached only through its descriptor.
 * Appends go to the end counted in size_, reads go to an explicit offset, and neither uses the
 * descriptor's own file position. The object owns the descriptor, and closing it lets the system
 * free the space.
 */
#include "lan_server/upload_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qjv {

namespace {

std::string os_error(int err) {
  return std::strerror(err);
}

}  // namespace

Result<UploadSpool> UploadSpool::open(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that can mean O_TMPFILE is unsupported lead to the fallback; others, such as a
  // missing folder, are reported as they are.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without nameless files: a named one, unlinked at once.
    std::string name = (folder / ".lan-upload-XXXXXX").string();
    // mkostemp writes the chosen name over the X's, so the unlink below removes the real file.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return fail(os_error(errno));
  return UploadSpool(fd);
}

// The source is left with -1, so the descriptor is closed once.
UploadSpool::UploadSpool(UploadSpool&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

UploadSpool& UploadSpool::operator=(UploadSpool&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

UploadSpool::~UploadSpool() {
  if (fd_ >= 0) ::close(fd_);
}

Status<> UploadSpool::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // A short write counts too, so after a later error size_ still matches what was stored.
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<std::string> UploadSpool::read(std::uint64_t offset, std::uint64_t size) const {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // Zero means end of file; without this check the loop would never finish.
    if (n == 0) return fail("the spooled upload is shorter than was written");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace qjv
