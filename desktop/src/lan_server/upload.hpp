#pragma once
// Photos posted from a phone: the multipart reading with its limits, and the import into a
// project followed by a recognition run (or a re-run when one is going on).
#include <cstddef>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "qjv/common.hpp"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace qjv {

inline constexpr std::size_t kLanImageLimit = 26'214'400;  // 25 MiB a photo
inline constexpr std::size_t kLanBodyLimit = 64u * 1024 * 1024;

struct UploadedImage {
  std::string ext;  // from the part's file name; "jpg" when it has none
  std::string bytes;
  std::string name;  // the part's file name, or its field name when it has none
};

// A part that was not stored because it is no image the decoder takes.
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

// Stores the new images that pass the image header check under the project's write lock (the
// others are listed as refused), then schedules a run or marks a re-run
// and tells the page. Errors: "locked", "Invalid project ID", "Project not found", or the images
// folder's I/O error text.
Result<LanUploadResult> store_lan_upload(const AppHandle& app, const std::string& project_id,
                                         std::vector<UploadedImage> images);

// POST /api/projects/{id}/upload; the token and lock were checked before the body was touched.
void lan_upload(const AppHandle& app, const std::string& project_id, const httplib::Request& req,
                httplib::Response& res, const httplib::ContentReader& reader);

}  // namespace qjv
