/*
 * Stores small preference files and reports failures as text fit for the user. Plain preferences
 * are rewritten in place, while private files go through a temporary in the same folder that is
 * renamed over the target. Temporaries left behind by an interrupted write are recognised by name
 * and can be cleared with a separate call.
 */
#include "prefs/prefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "qjv/common.hpp"
#include "qjv/text.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

// Said to the operator (the PIN and settings pages show it), without the file's path.
std::string errno_text(int err) {
  return system_error_text(err);
}

Status<> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // write() may take only part of the bytes; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

constexpr std::string_view kTempInfix = ".tmp.";

// "{name}.tmp.{pid}" beside `file`.
fs::path private_temp_path(const fs::path& file) {
  fs::path temp = file;
  temp.replace_filename(fmt::format("{}{}{}", file.filename().string(), kTempInfix, ::getpid()));
  return temp;
}

// "a.tmp.123" matches; "a.tmp." has no number and ".tmp.5" no file name before it, so neither
// does.
bool is_private_temp_name(std::string_view name) {
  const auto at = name.rfind(kTempInfix);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view pid = name.substr(at + kTempInfix.size());
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string pref_file_name(std::string_view key) {
  return fmt::format(".pref_{}", key);
}

bool pref_present(const fs::path& file) {
  std::error_code ec;
  const auto st = fs::status(file, ec);
  return !ec && fs::exists(st);
}

// On is the default: a missing, unreadable or non-UTF-8 file, and even an empty one, reads as
// true. Only "0", with surrounding white space ignored, turns the flag off.
bool read_pref_flag(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return true;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return true;
  const std::string content = text.str();
  if (!unicode::is_valid_utf8(content)) return true;
  return unicode::trim(content) != "0";
}

Status<> write_pref_file(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));
  auto written = write_all(fd, bytes);
  // A close error is reported only if the write succeeded, so the first failure is the one told.
  if (::close(fd) != 0 && written) return fail(errno_text(errno));
  return written;
}

Status<> write_private_file(const fs::path& file, std::string_view bytes) {
  const fs::path temp = private_temp_path(file);
  // O_NOFOLLOW makes the open fail if a symbolic link sits at the temporary's name.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno));
  // A temporary left by an earlier crash may carry another mode.
  (void)::fchmod(fd, 0600);
  auto written = write_all(fd, bytes);
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // incomplete content. Until the rename succeeds, the old file stays untouched.
  if (written && ::fsync(fd) != 0) written = fail(errno_text(errno));
  if (::close(fd) != 0 && written) written = fail(errno_text(errno));
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = fail(errno_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

// The process number in a name is not checked against running processes, so call this while no
// private write is under way in the folder.
std::size_t remove_unfinished_private_writes(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // symlink_status does not follow links, so links and folders with a matching name stay.
    if (is_private_temp_name(it->path().filename().string()) &&
        it->symlink_status(kind).type() == fs::file_type::regular) {
      removed += ::unlink(it->path().c_str()) == 0;
    }
  }
  return removed;
}

Status<> remove_pref_file(const fs::path& file) {
  // A file that is already gone counts as removed.
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return ok();
  return fail(errno_text(errno));
}

}  // namespace qjv
