#pragma once
// The front-end files embedded in the binary, as the qjv scheme serves them.
#include <optional>
#include <string>
#include <string_view>

namespace qjv {

// The embedded file a qjv://app/... URI names ("/" and "" give index.html); nullopt for another
// host, a query-free path that climbs with "..", or a malformed escape.
std::optional<std::string> asset_path_for_uri(std::string_view uri);

// Content type by extension, with the charset for text.
std::string asset_mime_type(std::string_view path);

// The embedded file's bytes, nullopt when there is none.
std::optional<std::string> load_asset(std::string_view path);

}  // namespace qjv
