/*
 * Turns an errno value or a std::error_code into one line of text: a Chinese explanation of the
 * cause, then the system's own message in brackets.
 */
#include "common/system_error.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace qjv {

namespace {

const char* what_went_wrong(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "磁碟空間不足，無法儲存";
    case EACCES:
    case EPERM:
      return "沒有寫入資料夾的權限";
    case EROFS:
      return "資料所在的磁碟是唯讀的，無法儲存";
    case EIO:
      return "磁碟讀寫錯誤";
    case EFBIG:
      return "檔案超過磁碟允許的大小";
    case ENOENT:
    case ENOTDIR:
      return "找不到資料所在的資料夾";
    case EISDIR:
      return "資料檔的名稱已被資料夾佔用";
    case EMFILE:
    case ENFILE:
      return "同時開啟的檔案過多";
    case ENOMEM:
      return "記憶體不足";
    default:
      return "系統錯誤";
  }
}

}  // namespace

std::string system_error_text(int err) {
  return fmt::format("{}（{}）", what_went_wrong(err), std::generic_category().message(err));
}

std::string system_error_text(const std::error_code& code) {
  const bool from_the_system =
      code.category() == std::generic_category() || code.category() == std::system_category();
  // Another category may number its errors differently, so its value must not reach the errno
  // switch; its own message is shown instead.
  if (!from_the_system) return fmt::format("系統錯誤（{}）", code.message());
  return system_error_text(code.value());
}

}  // namespace qjv
