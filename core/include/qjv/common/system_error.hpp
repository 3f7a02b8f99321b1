#pragma once
// An operating-system error as the operator reads it.
#include <string>
#include <system_error>

namespace qjv {

// A zh-TW sentence for the kind of error, then the system's own text in full-width brackets
// ("磁碟空間不足（No space left on device）"); never a path. For errors of the application's own
// files (the data folder); the files the operator chooses have their own wording
// (export_error_message).
std::string system_error_text(int err);
std::string system_error_text(const std::error_code& code);

}  // namespace qjv
