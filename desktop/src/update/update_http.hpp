#pragma once
// The updater's HTTP client (libcurl, the system trust store): the manifest into memory, the
// archive into a file with progress per received chunk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qjv/common.hpp"

namespace qjv {

struct HttpText {
  long status = 0;
  std::string body;
};

// GET of a small document; the error is the transfer's failure (no answer, too large).
Result<HttpText> http_get_text(const std::string& url, std::size_t max_bytes);

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // the Content-Length, when the server sent one
};

// GET into `dest`. A status outside 2xx fails with "Download request failed with status: {}";
// `on_chunk` runs after every chunk written.
Status<> http_download(const std::string& url, const std::filesystem::path& dest,
                       const std::function<void(const DownloadProgress&)>& on_chunk);

}  // namespace qjv
