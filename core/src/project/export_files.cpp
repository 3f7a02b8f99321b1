#include "project/export_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "common/uuid.hpp"
#include "project/encrypted_file.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

constexpr double kTitleRowPoints = 21.75;  // 29 pixels
constexpr double kColumnWidth = 16;
constexpr lxw_color_t kHeaderFill = 0xF4F4F2;
// Temporary names are random; a clash with a file already there only costs another draw.
constexpr int kTempNameDraws = 8;

std::string os_failure(int err) {
  return export_error_message(err, std::strerror(err));
}

// The file a path names in the end: a link chosen in the save dialog is followed, so the export
// replaces the file it points to, as writing through it did, rather than the link itself.
fs::path final_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

int write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

constexpr std::size_t kTempTagLength = 8;
constexpr std::string_view kTempSuffix = ".part";

struct TempFile {
  fs::path path;
  int fd = -1;
  fs::path note;  // empty when none was written
};

// Notes `temp` under `notes_dir` in a file named `tag`; empty when the note could not be made.
// The export goes on without one: only a kill in the middle would then leave its temporary file.
fs::path write_note(const fs::path& notes_dir, const std::string& tag, const fs::path& temp) {
  if (notes_dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(notes_dir, ec);
  const fs::path note = notes_dir / tag;
  const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  // Whole, so the start that reads it need not share this process's working folder.
  const bool whole = write_all(fd, fs::absolute(temp, ec).string()) == 0 && !ec;
  ::close(fd);
  if (whole) return note;
  ::unlink(note.c_str());
  return {};
}

void drop_note(const TempFile& temp) {
  if (!temp.note.empty()) ::unlink(temp.note.c_str());
}

// A new file beside the target, so the rename stays within one file system; noted before it is
// made, so no kill leaves it unknown.
Result<TempFile> create_temp_beside(const fs::path& target, const fs::path& notes_dir) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  int err = EEXIST;
  for (int i = 0; i < kTempNameDraws && err == EEXIST; ++i) {
    const std::string tag = random_uuid_prefix(kTempTagLength);
    TempFile t;
    t.path = folder / fmt::format(".{}.{}{}", target.filename().string(), tag, kTempSuffix);
    t.note = write_note(notes_dir, tag, t.path);
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (t.fd >= 0) return t;
    err = errno;
    drop_note(t);
  }
  return fail(os_failure(err));
}

int flush_to_disk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes the finished temporary file and renames it over the target; removes it on failure.
Status<> commit(const TempFile& temp, const fs::path& target) {
  int err = flush_to_disk(temp.fd);
  if (::close(temp.fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temp.path.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.path.c_str());
    drop_note(temp);
    return fail(os_failure(err));
  }
  drop_note(temp);
  // The rename itself reaches the disk with the folder's own flush; a folder that cannot be
  // flushed still holds the complete file.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)flush_to_disk(dir);
    ::close(dir);
  }
  return ok();
}

void discard(const TempFile& temp) {
  if (temp.fd >= 0) ::close(temp.fd);
  ::unlink(temp.path.c_str());
  drop_note(temp);
}

// The temporary file a note names, when its name carries the note's tag (".{target}.{tag}.part"):
// a damaged or foreign note never removes anything else.
std::optional<fs::path> noted_temp(const fs::path& note) {
  auto text = read_plain_file(note);
  if (!text) return std::nullopt;
  const std::string tag = note.filename().string();
  const fs::path temp(*text);
  const std::string name = temp.filename().string();
  const std::string tail = fmt::format(".{}{}", tag, kTempSuffix);
  const bool ours = tag.size() == kTempTagLength && name.size() > tail.size() + 1 &&
                    name.front() == '.' && name.ends_with(tail);
  if (!ours) return std::nullopt;
  return temp;
}

}  // namespace

std::string export_error_message(int err, const std::string& detail) {
  const char* what = "無法寫入檔案";
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      what = "找不到要儲存的資料夾";
      break;
    case EACCES:
    case EPERM:
      what = "沒有寫入這個位置的權限";
      break;
    case EROFS:
      what = "這個位置是唯讀的，無法寫入";
      break;
    case ENOSPC:
    case EDQUOT:
      what = "磁碟空間不足";
      break;
    case EFBIG:
      what = "檔案超過這個位置允許的大小";
      break;
    case EISDIR:
      what = "選擇的名稱是一個資料夾";
      break;
    case ENAMETOOLONG:
      what = "檔案名稱或路徑過長";
      break;
    default:
      break;
  }
  return fmt::format("{}（{}）", what, detail);
}

std::size_t remove_unfinished_exports(const fs::path& notes_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(notes_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto temp = noted_temp(it->path())) removed += ::unlink(temp->c_str()) == 0;
    ::unlink(it->path().c_str());
  }
  return removed;
}

Status<> write_csv_export(const fs::path& path, const std::string& content,
                          const fs::path& notes_dir) {
  const fs::path target = final_target(path);
  auto temp = create_temp_beside(target, notes_dir);
  if (!temp) return fail(std::move(temp).error());
  if (const int err = write_all(temp->fd, content); err != 0) {
    discard(*temp);
    return fail(os_failure(err));
  }
  return commit(*temp, target);
}

Status<> write_xlsx_export(const std::filesystem::path& path,
                           const std::optional<std::string>& title,
                           const std::vector<std::string>& headers,
                           const std::vector<std::vector<std::string>>& rows,
                           const fs::path& notes_dir) {
  const fs::path target = final_target(path);
  // Made here rather than by the writer, so a missing folder or a refused write is told with the
  // system's reason; the writer then fills it by name.
  auto temp = create_temp_beside(target, notes_dir);
  if (!temp) return fail(std::move(temp).error());
  ::close(temp->fd);
  temp->fd = -1;
  auto writer_failure = [&](lxw_error e) {
    const int err = errno;
    discard(*temp);
    // The writer reports its own kind of failure; a full disk still shows in errno.
    if (err == ENOSPC || err == EDQUOT) return export_error_message(err, lxw_strerror(e));
    return fmt::format("無法產生 Excel 檔案（{}）", lxw_strerror(e));
  };

  lxw_workbook* wb = workbook_new(temp->path.c_str());
  if (!wb) return fail(writer_failure(LXW_ERROR_MEMORY_MALLOC_FAILED));
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  if (!ws) {
    lxw_workbook_free(wb);
    return fail(writer_failure(LXW_ERROR_MEMORY_MALLOC_FAILED));
  }

  lxw_format* title_fmt = workbook_add_format(wb);
  format_set_font_name(title_fmt, "Calibri");
  format_set_font_size(title_fmt, 13);
  format_set_bold(title_fmt);
  format_set_align(title_fmt, LXW_ALIGN_LEFT);

  lxw_format* header_fmt = workbook_add_format(wb);
  format_set_font_name(header_fmt, "Calibri");
  format_set_font_size(header_fmt, 11);
  format_set_bold(header_fmt);
  format_set_align(header_fmt, LXW_ALIGN_LEFT);
  format_set_pattern(header_fmt, LXW_PATTERN_SOLID);
  format_set_bg_color(header_fmt, kHeaderFill);

  lxw_format* text_fmt = workbook_add_format(wb);
  format_set_font_name(text_fmt, "Calibri");
  format_set_font_size(text_fmt, 11);
  format_set_num_format(text_fmt, "@");

  // The first failing step ends the export without saving anything.
  lxw_error err = LXW_NO_ERROR;
  auto step = [&](lxw_error e) {
    if (err == LXW_NO_ERROR) err = e;
  };

  lxw_row_t header_row = 0;
  if (title) {
    if (headers.size() > 1) {
      step(worksheet_merge_range(ws, 0, 0, 0, static_cast<lxw_col_t>(headers.size() - 1),
                                 title->c_str(), title_fmt));
    } else {
      step(worksheet_write_string(ws, 0, 0, title->c_str(), title_fmt));
    }
    step(worksheet_set_row(ws, 0, kTitleRowPoints, nullptr));
    header_row = 2;
  }
  for (size_t i = 0; i < headers.size() && err == LXW_NO_ERROR; ++i) {
    step(worksheet_write_string(ws, header_row, static_cast<lxw_col_t>(i), headers[i].c_str(),
                                header_fmt));
  }
  for (size_t k = 0; k < rows.size() && err == LXW_NO_ERROR; ++k) {
    const auto r = static_cast<lxw_row_t>(header_row + 1 + k);
    for (size_t i = 0; i < rows[k].size() && err == LXW_NO_ERROR; ++i) {
      step(worksheet_write_string(ws, r, static_cast<lxw_col_t>(i), rows[k][i].c_str(), text_fmt));
    }
  }
  if (!headers.empty() && err == LXW_NO_ERROR) {
    step(worksheet_set_column(ws, 0, static_cast<lxw_col_t>(headers.size() - 1), kColumnWidth,
                              nullptr));
  }
  if (err != LXW_NO_ERROR) {
    lxw_workbook_free(wb);
    return fail(writer_failure(err));
  }
  errno = 0;
  err = workbook_close(wb);
  if (err != LXW_NO_ERROR) return fail(writer_failure(err));
  temp->fd = ::open(temp->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (temp->fd < 0) {
    const int open_err = errno;
    discard(*temp);
    return fail(os_failure(open_err));
  }
  return commit(*temp, target);
}

}  // namespace qjv
