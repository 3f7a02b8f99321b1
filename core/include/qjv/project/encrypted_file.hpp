#pragma once
// Scrambled project files, replaced atomically: temporary file beside the target, full flush,
// rename. A reader always sees either the whole old content or the whole new content.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "qjv/common/result.hpp"
#include "qjv/project/scramble.hpp"

namespace qjv {

// An operating-system error: its kind (so callers can tell a missing file from a refused access)
// and the message to show.
struct IoError {
  std::error_code code;
  std::string message;
  // The message is the store's own refusal in zh-TW, not the system's words about a file.
  bool for_operator = false;
};

// What the operator is told: the store's own refusal as it is, else the system error's kind in
// zh-TW with the system's text (system_error_text), without the paths of the message.
std::string operator_text(const IoError& error);

// "{context} {path}: {the underlying error's message}", keeping the underlying kind.
IoError encrypted_io_error(const IoError& cause, std::string_view context,
                           const std::filesystem::path& path);

// The temporary file a write of `target` goes through: ".{name}.tmp.{pid}" beside it.
std::filesystem::path encrypted_temp_path(const std::filesystem::path& target, long pid);

// Scrambles `bytes` and replaces `target` with them. On failure the target is unchanged and the
// temporary file is gone.
Status<IoError> write_encrypted(const std::filesystem::path& target, std::string_view bytes,
                                const ScrambleKey& key);

// Runs once the new content is whole on disk, just before it replaces the target; a failure
// stops the write and is its error (the target then stays as it was).
using BeforeReplace = std::function<Status<IoError>()>;

// As write_encrypted, but scrambles `bytes` in place instead of copying them: for large buffers
// the caller no longer needs (a whole table, an image), which saves a copy of their size.
Status<IoError> write_encrypted_consuming(const std::filesystem::path& target, std::string&& bytes,
                                          const ScrambleKey& key,
                                          const BeforeReplace& before_replace = {});

// Replaces `target` with plain `bytes` the same way (temporary file created with `mode` before
// the umask, full flush, rename), for files that are not scrambled but must never be seen half
// written: settings, the duplicate list.
Status<IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                      unsigned mode = 0666);

// The unscrambled content of the whole file; a read error is returned as the OS reported it.
Result<std::string, IoError> read_encrypted(const std::filesystem::path& path,
                                            const ScrambleKey& key);

// Reads a whole file as it is (no scramble).
Result<std::string, IoError> read_plain_file(const std::filesystem::path& path);

// An IoError from an errno value, with the OS's own text as its message.
IoError io_error_from_errno(int err);

}  // namespace qjv
