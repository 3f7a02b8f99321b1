#pragma once
// The page a phone opens from the QR code: pick a project, pick or shoot photos, send them.
#include <string_view>

namespace qjv {

std::string_view lan_upload_page();

}  // namespace qjv
