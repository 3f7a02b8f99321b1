/*
 * Replaces files whole and reads them back, either scrambled with a key or as plain bytes. Both
 * kinds of write meet in replace_through, which fills a temporary file beside the target, flushes
 * it, runs an optional callback and only then renames it, so a failure before the rename leaves
 * the old target as it was. Reads go through read_plain_file, and read_encrypted then applies the
 * same scrambling routine that the write used. Failures travel as IoError, which pairs a system
 * code with a message.
 */
#include "project/encrypted_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "common/system_error.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace fs = std::filesystem;

// Without for_operator the text comes from the code alone, so context and paths added to the
// message do not appear in it.
std::string operator_text(const IoError& error) {
  return error.for_operator ? error.message : system_error_text(error.code);
}

IoError io_error_from_errno(int err) {
  std::error_code code(err, std::generic_category());
  return IoError{code, code.message()};
}

// Keeps the cause's code, so callers can still test it after the message has gained context and a
// path.
IoError encrypted_io_error(const IoError& cause, std::string_view context, const fs::path& path) {
  return IoError{cause.code, fmt::format("{} {}: {}", context, path.string(), cause.message)};
}

// Stays in the target's folder so that the rename does not cross file systems: "/data/a.json" with
// pid 42 gives "/data/.a.json.tmp.42". The name is the same for every write of one target by one
// process, so such writes must not overlap.
fs::path encrypted_temp_path(const fs::path& target, long pid) {
  std::string name = target.filename().string();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = "encrypted";
  return target.parent_path() / fmt::format(".{}.tmp.{}", name, pid);
}

namespace {

// Writes all of `data`, retrying interrupted and partial writes.
Status<IoError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    // Zero bytes written would leave `data` unchanged and the loop without an end, so it counts as
    // an error.
    if (n == 0) {
      return fail(
          IoError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

Status<IoError> full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(io_error_from_errno(errno));
  }
  return ok();
}

// A failure here is only printed, so the caller still returns the error that led to the cleanup.
void remove_temp(const fs::path& temp) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    std::fputs(fmt::format("failed to remove encrypted temp file {}: {}\n", temp.string(),
                           io_error_from_errno(err).message)
                   .c_str(),
               stderr);
  }
}

// Writes `data` to `temp` (created with `mode`), flushes it and renames it over `target`.
Status<IoError> replace_through(const fs::path& temp, const fs::path& target, std::string_view data,
                                unsigned mode, const BeforeReplace& before_replace) {
  // O_CLOEXEC keeps the descriptor out of programs the application launches meanwhile.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    // Nothing was created, so there is nothing to remove.
    return fail(encrypted_io_error(io_error_from_errno(errno), "open encrypted temp file", temp));
  }
  // A temporary left by a crash keeps its old mode through O_TRUNC; a private file must not.
  if (mode != 0666) (void)::fchmod(fd, mode);
  auto step = write_all(fd, data);
  // Moves on only after the write succeeds, so the error names the step that failed.
  const char* context = "write encrypted temp file";
  if (step) {
    step = full_flush(fd);
    context = "flush encrypted temp file";
  }
  ::close(fd);
  if (!step) {
    remove_temp(temp);
    return fail(encrypted_io_error(step.error(), context, temp));
  }
  // The data is already on disk here, but the target is still the old file. The callback's error
  // is returned as it stands; if the rename below fails instead, undoing the callback's effects is
  // up to the caller.
  if (before_replace) {
    if (auto ready = before_replace(); !ready) {
      remove_temp(temp);
      return ready;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Taken before remove_temp, whose unlink can overwrite errno.
    const IoError err = io_error_from_errno(errno);
    remove_temp(temp);
    return fail(encrypted_io_error(err, "rename encrypted temp file", target));
  }
  return ok();
}

}  // namespace

// Scrambling works in place, so this makes a copy and leaves the caller's bytes unchanged.
Status<IoError> write_encrypted(const fs::path& target, std::string_view bytes,
                                const ScrambleKey& key) {
  return write_encrypted_consuming(target, std::string(bytes), key);
}

Status<IoError> write_encrypted_consuming(const fs::path& target, std::string&& bytes,
                                          const ScrambleKey& key,
                                          const BeforeReplace& before_replace) {
  std::string scrambled = std::move(bytes);
  scramble_in_place(scrambled, key);
  return replace_through(encrypted_temp_path(target, static_cast<long>(::getpid())), target,
                         scrambled, 0666, before_replace);
}

// Stores the bytes unscrambled. A mode other than 0666, such as 0600, is set again after opening,
// so the umask does not alter it.
Status<IoError> write_file_atomically(const fs::path& target, std::string_view bytes,
                                      unsigned mode) {
  return replace_through(encrypted_temp_path(target, static_cast<long>(::getpid())), target, bytes,
                         mode, {});
}

Result<std::string, IoError> read_plain_file(const fs::path& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, with no end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(io_error_from_errno(errno));
  std::string out;
  struct stat st {};
  // Opening a folder or a FIFO for reading can succeed, so the type is checked on the open
  // descriptor before any read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(IoError{std::make_error_code(std::errc::invalid_argument), "not a regular file"});
  }
  // The size is only a hint: the loop reads until end of file, so a file that grows or shrinks
  // meanwhile is still handled.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(io_error_from_errno(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Relies on scramble_in_place undoing itself when applied again with the same key; a read error
// passes through untouched.
Result<std::string, IoError> read_encrypted(const fs::path& path, const ScrambleKey& key) {
  auto bytes = read_plain_file(path);
  if (bytes) scramble_in_place(*bytes, key);
  return bytes;
}

}  // namespace qjv
