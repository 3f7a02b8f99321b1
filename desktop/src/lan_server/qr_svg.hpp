#pragma once
// The access URL as a QR code, drawn as SVG text for the settings page.
#include <string>
#include <string_view>

namespace qjv {

// Error correction M, the smallest version that holds `text` with its cheapest split into
// numeric, alphanumeric and byte segments, mask by lowest penalty; a 4-module quiet zone.
// "" when the text does not fit any version.
std::string lan_qr_svg(std::string_view text);

}  // namespace qjv
