/*
 * Unpacks a gzip-compressed tar entry by entry, with a libarchive reader feeding a libarchive disk
 * writer. Between the two, each entry's path, link target and type are checked as text, and its
 * path is rewritten to lie under the destination. Only then is the header written, followed by the
 * data. The first refusal or error ends the run, and the owning pointers free both handles on
 * every way out.
 */
#include "update/safe_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

namespace qjv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlock = 1 << 16;

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

}  // namespace

// Splits at "/" and rebuilds the path from the parts that mean something: "./bin//qjv" becomes
// "bin/qjv" and "./" becomes empty. Any ".." is refused, even in "a/../b", which would not leave
// the root.
std::optional<fs::path> safe_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == name.npos) end = name.size();
    const auto part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

// Counts folder levels below the root without touching the disk. A link at bin/x starts at depth
// 1: the target "../lib/y" goes 0, 1, 2 and is accepted, while "../../y" reaches -1 and is
// refused.
bool symlink_stays_inside(const fs::path& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Walk the target's parts from the link's folder; leaving the root at any step is refused,
  // even when a later part would come back in.
  int depth = 0;
  for (const auto& part : entry.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == target.npos) end = target.size();
    const auto part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

Status<> unpack_tar_gz(const fs::path& archive_path, const fs::path& dest) {
  std::unique_ptr<archive, ReaderDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("cannot start unpacking the update");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Ownership is not taken from the archive; writing through a link already unpacked and ".."
  // are refused by libarchive as well as by the checks below.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK) {
    return fail(fmt::format("the update archive cannot be read: {}", archive_text(in.get())));
  }
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning while reading a header is tolerated; while writing, anything but ARCHIVE_OK ends
    // the unpacking.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return fail(fmt::format("the update archive is damaged: {}", archive_text(in.get())));
    }
    const char* raw_name = archive_entry_pathname(entry);
    // A missing name becomes empty text, which safe_entry_path refuses.
    const std::string name = raw_name ? raw_name : "";
    auto rel = safe_entry_path(name);
    if (!rel) return fail(fmt::format("the update archive holds an unsafe path: {}", name));
    // This is the archive's root, that is `dest` itself, which already exists.
    if (rel->empty()) continue;

    const auto type = archive_entry_filetype(entry);
    // A hard link names another entry counted from the archive's root, not from the link's own
    // folder, so it is checked like an entry path and moved under `dest`. A symbolic link's target
    // is checked but stays as written.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto link = safe_entry_path(hardlink);
      if (!link || link->empty()) {
        return fail(fmt::format("the update archive holds an unsafe link: {}", name));
      }
      archive_entry_set_hardlink(entry, (dest / *link).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !symlink_stays_inside(*rel, target)) {
        return fail(fmt::format("the update archive holds an unsafe link: {}", name));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(fmt::format("the update archive holds an unsupported entry: {}", name));
    }
    // Set-user and set-group bits never come from a download.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    // The writer creates the path set here, so the checks above have to come before it.
    archive_entry_set_pathname(entry, (dest / *rel).c_str());

    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return fail(fmt::format("cannot unpack {}: {}", name, archive_text(out.get())));
    }
    if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int rb;
      // Blocks carry their own offset, so the gaps of a sparse file keep their place. The loop
      // also ends on errors, and only ARCHIVE_EOF means that the entry was read completely.
      while ((rb = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          return fail(fmt::format("cannot unpack {}: {}", name, archive_text(out.get())));
        }
      }
      if (rb != ARCHIVE_EOF) {
        return fail(fmt::format("the update archive is damaged: {}", archive_text(in.get())));
      }
    }
    // Finishing the entry reports errors that the block writes did not, such as a failure to set
    // its times or permissions.
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return fail(fmt::format("cannot unpack {}: {}", name, archive_text(out.get())));
    }
  }
  // libarchive puts off some folder attributes until the close. It is called here because the
  // deleter would drop its result.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return fail(fmt::format("cannot unpack the update: {}", archive_text(out.get())));
  }
  return ok();
}

}  // namespace qjv
