#pragma once
// Unpacking of a gzip-compressed tar from the network into a folder of ours: nothing may land
// outside it.
#include <filesystem>
#include <optional>
#include <string_view>

#include "qjv/common.hpp"

namespace qjv {

// Unpacks `archive` into the existing folder `dest`. Refuses (and stops at) an entry with an
// absolute path or a ".." component, a symbolic or hard link that leaves `dest`, and any entry
// that is not a file, a folder or a link. What was unpacked before a refusal stays in `dest`.
Status<> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);

// The archive path as a relative path without "." components; none when it is absolute or
// has a ".." component. An empty result is the archive's root.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

// True when a symbolic link at `entry` (relative to the root) pointing at `target` stays inside
// the root.
bool symlink_stays_inside(const std::filesystem::path& entry, std::string_view target);

}  // namespace qjv
