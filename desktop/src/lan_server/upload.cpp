#include "lan_server/upload.hpp"

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <httplib.h>

#include "lan_server/router.hpp"
#include "processing/start.hpp"
#include "qjv/image.hpp"
#include "qjv/project.hpp"

namespace qjv {

namespace {

constexpr std::string_view kMultipartErrorText = "Error parsing `multipart/form-data` request";
constexpr std::string_view kLengthLimitText = "length limit exceeded";

bool has_multipart_boundary(const httplib::Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  if (type.rfind("multipart/form-data", 0) != 0) return false;
  const auto at = type.find("boundary=");
  if (at == std::string::npos) return false;
  std::string_view b = std::string_view(type).substr(at + 9);
  b = b.substr(0, b.find(';'));
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return !b.empty();
}

std::string project_name_of(const AppState& state, const std::string& id) {
  for (const auto& p : state.store->list_projects()) {
    if (p.id == id) return p.name;
  }
  return "";
}

void schedule_after_upload(const AppHandle& app, AppState& state, const std::string& id) {
  const bool running = state.project_status.with([&](auto& map) {
    auto it = map.find(id);
    if (it == map.end() || it->second.status != "processing") return false;
    state.rerun_pending.with([&](auto& ids) { ids.insert(id); });
    return true;
  });
  if (running) return;
  auto started = schedule_project_processing(app, id);
  if (!started) {
    std::fputs(fmt::format("[lan_server] schedule trigger failed for {}: {}\n", id, started.error())
                   .c_str(),
               stderr);
    state.project_status.with(
        [&](auto&) { state.rerun_pending.with([&](auto& ids) { ids.insert(id); }); });
  }
}

}  // namespace

std::string part_extension(const std::string& file_name) {
  const auto slash = file_name.rfind('/');
  const std::string segment = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  if (segment == "..") return "jpg";
  auto ext = file_extension(segment);
  return ext ? *ext : "jpg";
}

std::string normalize_upload_extension(std::string_view ext) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = ext.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "jpg";
  ext = ext.substr(first, ext.find_last_not_of(blanks) - first + 1);
  while (!ext.empty() && ext.front() == '.')
    ext.remove_prefix(1);
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "jpg" || lower == "jpeg" || lower == "png") return lower;
  return "jpg";
}

Result<LanUploadResult> store_lan_upload(const AppHandle& app, const std::string& project_id,
                                         std::vector<UploadedImage> images) {
  auto state = app.registry.get();
  if (!state || !state->unlocked.load()) return fail("locked");
  if (!is_valid_project_id(project_id)) return fail("Invalid project ID");
  std::error_code ec;
  if (!std::filesystem::is_directory(state->store->project_dir(project_id), ec)) {
    return fail("Project not found");
  }
  LanUploadResult result;
  // A phone can send anything: only images the decoder takes, within the pixel limit, are kept.
  std::erase_if(images, [&](const UploadedImage& image) {
    auto checked = check_image_bytes(image.bytes);
    if (checked) return false;
    result.refused.push_back({image.name, std::move(checked.error().reason)});
    return true;
  });
  {
    // The project's write lock, as the desktop's uploads and the runs take it: .hashes never
    // loses a line to a concurrent writer.
    auto project = state->store->lock(project_id);
    for (auto& image : images) {
      auto outcome =
          project.store_image(std::move(image.bytes), normalize_upload_extension(image.ext));
      if (!outcome) return fail(std::move(outcome).error());
      if (*outcome == ImportOutcome::Stored) ++result.uploaded;
      if (*outcome == ImportOutcome::Duplicate) ++result.skipped;
    }
  }
  if (result.uploaded == 0) return result;
  result.scheduled = true;
  schedule_after_upload(app, *state, project_id);
  nlohmann::json event;
  event["projectId"] = project_id;
  event["projectName"] = project_name_of(*state, project_id);
  event["skipped"] = result.skipped;
  event["uploaded"] = result.uploaded;
  app.shell.emit_event("lan-upload-scheduled", event);
  return result;
}

void lan_upload(const AppHandle& app, const std::string& project_id, const httplib::Request& req,
                httplib::Response& res, const httplib::ContentReader& reader) {
  // An answer given before the body is read ends the connection, so the unread rest of the body
  // is never taken for a request.
  auto refuse = [&](int status, std::string_view text) {
    plain_text_response(res, status, text);
    res.set_header("Connection", "close");
  };
  if (!has_multipart_boundary(req)) {
    return refuse(400, "Invalid `boundary` for `multipart/form-data` request");
  }
  if (!is_valid_project_id(project_id)) return refuse(400, "Invalid project ID");
  if (req.has_header("Content-Length")) {
    const auto length = req.get_header_value<std::uint64_t>("Content-Length");
    if (length > kLanBodyLimit) {
      return refuse(400, fmt::format("讀取上傳資料失敗：{}", kLengthLimitText));
    }
  }

  std::vector<UploadedImage> images;
  std::vector<bool> with_file_name;
  std::size_t body_bytes = 0;
  bool in_part = false;
  bool part_too_large = false;
  bool body_too_large = false;
  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        // A part without a form-data disposition is no form field: the body is malformed.
        if (part.name.empty()) return false;
        images.push_back(
            {part_extension(part.filename), {}, part.filename.empty() ? part.name : part.filename});
        with_file_name.push_back(!part.filename.empty());
        in_part = true;
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (images.empty()) return false;
        body_bytes += size;
        if (body_bytes > kLanBodyLimit) {
          body_too_large = true;
          return false;
        }
        auto& bytes = images.back().bytes;
        if (bytes.size() + size > kLanImageLimit) {
          part_too_large = true;
          return false;
        }
        bytes.append(data, size);
        return true;
      });
  if (part_too_large) return refuse(413, "單張圖片超過上限（25MB）");
  if (body_too_large) return refuse(400, fmt::format("讀取上傳資料失敗：{}", kLengthLimitText));
  if (!read) {
    const bool inside_bytes = in_part && !images.empty() && !images.back().bytes.empty();
    return refuse(400, fmt::format("{}{}", inside_bytes ? "讀取檔案失敗：" : "讀取上傳資料失敗：",
                                   kMultipartErrorText));
  }
  if (std::none_of(images.begin(), images.end(),
                   [](const UploadedImage& i) { return !i.bytes.empty(); })) {
    return plain_text_response(res, 400, "沒有收到任何圖片");
  }
  // An empty part with a file name is a file that came through empty: the import refuses it with
  // its reason. One without (an empty text field or an unused file input) is nothing sent.
  std::vector<UploadedImage> sent;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (!images[i].bytes.empty() || with_file_name[i]) sent.push_back(std::move(images[i]));
  }

  auto done = std::make_shared<std::promise<Result<LanUploadResult>>>();
  auto future = done->get_future();
  const AppHandle* handle = &app;
  app.runtime.spawn_blocking([handle, project_id, done, images = std::move(sent)]() mutable {
    try {
      done->set_value(store_lan_upload(*handle, project_id, std::move(images)));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  Result<LanUploadResult> stored = fail("");
  try {
    stored = future.get();
  } catch (const std::exception& e) {
    return plain_text_response(res, 500, fmt::format("處理失敗：{}", e.what()));
  }
  if (!stored) return plain_text_response(res, 400, stored.error());
  nlohmann::ordered_json reply;
  reply["uploaded"] = stored->uploaded;
  reply["skipped"] = stored->skipped;
  reply["scheduled"] = stored->scheduled;
  // Each part that was not stored, with the reason the upload page shows.
  reply["refused"] = nlohmann::ordered_json::array();
  for (const auto& r : stored->refused) {
    reply["refused"].push_back({{"file", r.name}, {"reason", r.reason}});
  }
  res.status = 200;
  res.set_content(reply.dump(), "application/json");
}

}  // namespace qjv
