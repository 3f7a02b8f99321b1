#pragma once
// Which links the application hands to the desktop's default handler.
#include <string_view>

#include "qjv/common.hpp"

namespace qjv {

// Ok for an http or https URL with a host and no blanks or control characters; anything else
// (file:, javascript:, custom schemes) is refused with a text the page shows.
Status<> check_external_url(std::string_view url);

}  // namespace qjv
