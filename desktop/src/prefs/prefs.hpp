#pragma once
// Machine-local preferences: one small plain file per flag in the data folder, named
// ".pref_{key}", and the owner-only write shared with the PIN file.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "qjv/common.hpp"

namespace qjv {

inline constexpr std::string_view kPrefOnboardingDone = "onboarding_done";
inline constexpr std::string_view kPrefNotificationsEnabled = "notifications_enabled";
inline constexpr std::string_view kPrefBiometricFile = ".pref_biometric";

// ".pref_{key}".
std::string pref_file_name(std::string_view key);

// Presence flags: on exactly when the file's metadata can be read (a folder counts); the content
// is never read.
bool pref_present(const std::filesystem::path& file);

// The content flag: on unless the file reads as UTF-8 text that, trimmed, is exactly "0". A
// missing, unreadable or non-UTF-8 file is on.
bool read_pref_flag(const std::filesystem::path& file);

// Creates or truncates `file` (its folder is not created) with the normal file mode and writes
// `bytes`. Errors are the operating system's text.
Status<> write_pref_file(const std::filesystem::path& file, std::string_view bytes);

// Replaces `file` with `bytes`, readable by the owner only (mode 0600). The bytes go to a
// temporary file beside it that is created with that mode and renamed over the target, so the
// content is never readable by others and a failed write leaves the previous file in place.
Status<> write_private_file(const std::filesystem::path& file, std::string_view bytes);

// Removes the temporary files of private writes (write_private_file) that a kill left in
// `folder`. Only while nothing else writes there (at start-up, under the data folder's lock).
// Returns how many were removed.
std::size_t remove_unfinished_private_writes(const std::filesystem::path& folder);

// Deletes `file`; one that does not exist is success.
Status<> remove_pref_file(const std::filesystem::path& file);

}  // namespace qjv
