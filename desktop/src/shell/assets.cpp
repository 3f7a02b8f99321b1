/*
 * Maps a page's URI to the name of an embedded file, finds its content type and copies its bytes
 * out of the GResource bundle. The URI is decoded first and split into segments afterwards, so the
 * checks see the name that the lookup will use.
 */
#include "shell/assets.hpp"

#include <gio/gio.h>

#include <utility>

extern "C" GResource* qjv_frontend_get_resource(void);

namespace qjv {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> asset_path_for_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "qjv://app";
  if (uri.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = uri.substr(kPrefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  // The query is cut off before decoding, so an escaped "%3F" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      if (i + 2 >= rest.size()) return std::nullopt;
      int hi = hex_digit(rest[i + 1]);
      int lo = hex_digit(rest[i + 2]);
      // A decoded NUL is refused too, since the lookup takes a C string and would stop at it.
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // Segments "." and ".." are refused rather than resolved.
  std::string clean;
  // Empty segments are dropped: "/a//b/" becomes "a/b". An escaped "%2e%2e" is already ".." by now
  // and is refused.
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto next = path.find('/', pos);
    std::string_view seg = std::string_view(path).substr(
        pos, next == std::string::npos ? std::string::npos : next - pos);
    if (seg == "." || seg == "..") return std::nullopt;
    if (!seg.empty()) {
      if (!clean.empty()) clean += '/';
      clean += seg;
    }
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  if (clean.empty()) clean = "index.html";
  return clean;
}

std::string asset_mime_type(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    // The dot is part of the compared suffix and case counts, so the order of the table does not
    // matter.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> load_asset(std::string_view path) {
  const std::string name = "/qjv/frontend/" + std::string(path);
  GBytes* bytes = g_resource_lookup_data(qjv_frontend_get_resource(), name.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // GLib may return a null pointer for an empty file, which std::string must not be given. The
  // copy is made before the unref because the data belongs to the GBytes.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

}  // namespace qjv
