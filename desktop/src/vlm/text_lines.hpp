#pragma once
// The system text recogniser used to re-read names: Tesseract with Traditional Chinese and
// English data. An image path in; the recognised lines, one a line, or an error text out.
#include <filesystem>
#include <string>

#include "qjv/common.hpp"

namespace qjv {

// `tessdata`: the folder holding chi_tra and eng; empty means the system's own.
Result<std::string> tesseract_read_lines(const std::filesystem::path& image,
                                         const std::filesystem::path& tessdata = {});

}  // namespace qjv
