#pragma once
// Re-reading a passport's Chinese name from an enlarged crop of the name area, when the name read
// first disagrees with the English name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qjv/columns.hpp"
#include "qjv/common/result.hpp"

namespace qjv {

// The crop file beside the prepared image: "<stem>.name.jpg".
std::filesystem::path name_crop_path(const std::filesystem::path& image_path);

// Cuts the name area out of the image (enlarged twice when narrow) and saves it as a JPEG.
Status<> crop_name_roi(const std::filesystem::path& source, const std::filesystem::path& crop);

// The CJK characters and name dots of the text, in order; none without a CJK character.
std::optional<std::string> filter_cjk_name(std::string_view text);

// Takes a name read from the crop (JSON or plain lines) when it adds characters to the current
// Chinese name without contradicting it; rechecks the names then. True when a name was taken.
bool apply_name_ocr(ResultRow& fields, std::string_view answer);

// The name a recogniser read from the crop (JSON or plain lines) that agrees with the row's
// English name: the first run of CJK characters in a candidate, as many as the English name has
// words or more (up to four), with which check_name_consistency raises nothing, the name written
// as the row writes it (Traditional on a Taiwan passport). None when no run agrees.
std::optional<std::string> agreeing_name(const ResultRow& row, std::string_view answer);

// Deletes the crop; a failure other than "already gone" is written to standard error.
void remove_name_roi_image(const std::filesystem::path& crop);

}  // namespace qjv
