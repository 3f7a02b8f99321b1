#pragma once
// Photos posted from a phone: the multipart body read part by part into a spool on disk, with its
// limits, and the import into a project followed by a recognition run (or a re-run when one is
// going on).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/lan_limits.hpp"
#include "lan_server/http.hpp"
#include "lan_server/upload_spool.hpp"
#include "qjv/common.hpp"

namespace qjv {

inline constexpr std::size_t kLanImageLimit = 26'214'400;  // 25 MiB a photo
inline constexpr std::size_t kLanBodyLimit = 64u * 1024 * 1024;
// No photograph holds more pixels per byte of its file: even a flat grey page compresses to a few
// hundred, and deflate cannot pack an 8-bit sample tighter than about 1:1032. A header that claims
// more is a decoding bomb (a few hundred bytes announcing 200 megapixels) or a cut file.
inline constexpr std::uint64_t kLanMaxPixelsPerByte = 1024;

// One part of an upload, its bytes in the request's spool.
struct UploadedImage {
  std::string ext;   // from the part's file name; "jpg" when it has none
  std::string name;  // the part's file name, or its field name when it has none
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A part that was not stored: no image the decoder takes, or one that could not be written.
struct RefusedPart {
  std::string name;
  std::string reason;  // zh-TW, for the person at the phone
};

struct LanUploadResult {
  std::size_t uploaded = 0;
  std::size_t skipped = 0;
  bool scheduled = false;
  std::vector<RefusedPart> refused;
};

// The extension a part's file name gives: after the last "." of its last "/" segment, where a
// leading dot does not count; "jpg" without a name or an extension.
std::string part_extension(const std::string& file_name);

// "jpg", "jpeg" or "png" from a given extension (trimmed, leading dots dropped, lower case);
// anything else is stored as "jpg".
std::string normalize_upload_extension(std::string_view ext);

// Why these bytes are not taken as a photo (zh-TW), or nullopt: not an image the decoder takes
// (by its header), or a header that claims more pixels than the file can hold.
std::optional<std::string> lan_image_refusal(std::string_view bytes);

// Stores the new images that pass lan_image_refusal, each under the project's write lock taken
// for that image alone (the others are listed as refused), then schedules a run or marks a re-run
// and tells the page. Errors: "locked", "Invalid project ID", "Project not found", or the images
// folder's I/O error text.
Result<LanUploadResult> store_lan_upload(const AppHandle& app, const std::string& project_id,
                                         const UploadSpool& spool,
                                         const std::vector<UploadedImage>& images);

// POST /api/projects/{id}/upload, its head in and the token and lock checked: a refusal at once
// (no multipart boundary, an invalid id, an encoded or announced oversized body), or the work
// that reads the body and imports it.
Routed lan_upload(const AppHandle& app, const std::string& project_id, const HttpRequest& req,
                  const LanLimits& limits);

}  // namespace qjv
