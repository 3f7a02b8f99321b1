/*
 * Saves an export either as ready-made bytes through POSIX calls or as a one-sheet workbook
 * through libxlsxwriter. Both report a failure as a message in the Status. The workbook is first
 * built up through the library and reaches its path only in workbook_close, so an earlier error
 * just frees it.
 */
#include "project/desktop_exports.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>

namespace qjv {

namespace {

constexpr double kTitleRowPoints = 21.75;  // 29 pixels
constexpr double kColumnWidth = 16;
constexpr lxw_color_t kHeaderFill = 0xF4F4F2;

std::string os_error(int err) {
  return std::strerror(err);
}

}  // namespace

Status<> write_csv_export(const std::filesystem::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  size_t done = 0;
  while (done < content.size()) {
    // One call may take fewer bytes than asked for. If 4096 of 10000 are taken, the next call
    // starts at byte 4096 with 5904 left.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      // A signal that arrived before any byte was written is no failure; the same range is tried
      // again.
      if (errno == EINTR) continue;
      // Kept aside because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result decides success too.
  if (::close(fd) != 0) return fail(os_error(errno));
  return ok();
}

Status<> write_xlsx_export(const std::filesystem::path& path,
                           const std::optional<std::string>& title,
                           const std::vector<std::string>& headers,
                           const std::vector<std::vector<std::string>>& rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) return fail(std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  if (!ws) {
    lxw_workbook_free(wb);
    return fail(std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  }

  // Formats belong to the workbook and are released with it, so they need no cleanup of their own.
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
  // The text format keeps a value such as 007 from turning into a number when the cell is edited
  // in a spreadsheet.
  format_set_num_format(text_fmt, "@");

  // The first failing step ends the export without saving anything.
  lxw_error err = LXW_NO_ERROR;
  // Keeps the first error only. The call passed as the argument has already run by then, which is
  // why the loops test `err` themselves.
  auto step = [&](lxw_error e) {
    if (err == LXW_NO_ERROR) err = e;
  };

  lxw_row_t header_row = 0;
  if (title) {
    // The library refuses to merge a single cell, so a title over one column is written plainly.
    // The test also keeps size() - 1 from wrapping when there are no headers.
    if (headers.size() > 1) {
      step(worksheet_merge_range(ws, 0, 0, 0, static_cast<lxw_col_t>(headers.size() - 1),
                                 title->c_str(), title_fmt));
    } else {
      step(worksheet_write_string(ws, 0, 0, title->c_str(), title_fmt));
    }
    step(worksheet_set_row(ws, 0, kTitleRowPoints, nullptr));
    // With a title the headers go to row index 2, leaving index 1 blank, and data starts at 3.
    // Without one they are at 0 and 1.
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
    return fail(std::string(lxw_strerror(err)));
  }
  // workbook_close frees the workbook even when it fails, so freeing it again here would be a
  // double free.
  err = workbook_close(wb);
  if (err != LXW_NO_ERROR) return fail(std::string(lxw_strerror(err)));
  return ok();
}

}  // namespace qjv
