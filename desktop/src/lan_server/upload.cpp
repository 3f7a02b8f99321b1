/*
 * Takes a multipart upload from its request head to photos stored in a project. lan_upload refuses
 * what the head alone rules out and otherwise returns an UploadWork, whose body() feeds arriving
 * bytes to the multipart reader. The reader calls back into part() and data(), which append to one
 * spool and note each part's offset and size. finish() then passes the parts to store_lan_upload,
 * which reads them back one by one, checks them and stores them. The first refusal set on the way
 * stops the reading and becomes the answer.
 */
#include "lan_server/upload.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lan_server/multipart.hpp"
#include "processing/start.hpp"
#include "qjv/image.hpp"
#include "qjv/project.hpp"

namespace qjv {

namespace {

constexpr std::string_view kLengthLimitText = "length limit exceeded";
constexpr std::string_view kTruncatedText = "the body ended before its closing boundary";
// A part's name is kept for the reply only; a phone's file system allows 255 bytes.
constexpr std::size_t kKeptNameBytes = 255;

std::string project_name_of(const AppState& state, const std::string& id) {
  for (const auto& p : state.store->list_projects()) {
    if (p.id == id) return p.name;
  }
  return "";
}

void schedule_after_upload(const AppHandle& app, AppState& state, const std::string& id) {
  // The status is checked and the re-run marked under one hold of the project_status lock, so no
  // other holder can change the status in between. rerun_pending is taken inside it, here and in
  // the failure branch below; the opposite order elsewhere could deadlock.
  const bool running = state.project_status.with([&](auto& map) {
    auto it = map.find(id);
    if (it == map.end() || it->second.status != "processing") return false;
    state.rerun_pending.with([&](auto& ids) { ids.insert(id); });
    return true;
  });
  if (running) return;
  auto started = schedule_project_processing(app, id);
  // The photos are already stored, so a failed start is logged and left as a pending re-run
  // without failing the upload.
  if (!started) {
    std::fputs(fmt::format("[lan_server] schedule trigger failed for {}: {}\n", id, started.error())
                   .c_str(),
               stderr);
    state.project_status.with(
        [&](auto&) { state.rerun_pending.with([&](auto& ids) { ids.insert(id); }); });
  }
}

// Refusals end the connection: the unread rest of the body is never taken for a request.
Routed refuse_now(int status, std::string_view text) {
  Routed r;
  r.now = plain_text_response(status, text);
  return r;
}

// Reads the body into the spool part by part as it arrives, then imports it on a worker.
class UploadWork final : public RequestWork, private MultipartSink {
 public:
  UploadWork(const AppHandle& app, std::string project_id, std::string_view boundary,
             std::filesystem::path spool_folder, std::size_t max_parts)
      : app_(app),
        project_id_(std::move(project_id)),
        spool_folder_(std::move(spool_folder)),
        max_parts_(max_parts),
        reader_(boundary, *this) {}

  bool body(std::string_view bytes) override {
    // Counts the bytes that really arrive, which also covers a chunked body that announced no
    // length. Exactly 67,108,864 bytes pass; the piece that goes beyond is not fed to the reader.
    body_bytes_ += bytes.size();
    if (body_bytes_ > kLanBodyLimit) {
      return refuse(400, fmt::format("讀取上傳資料失敗：{}", kLengthLimitText));
    }
    reader_.feed(bytes);
    // Tested before the reader's own error, so a reason given by part() or data() reaches the
    // phone rather than a general parse message.
    if (refusal_) return false;
    if (!reader_.error().empty()) {
      return refuse(400, fmt::format("讀取上傳資料失敗：{}", reader_.error()));
    }
    return true;
  }

  HttpResponse finish() override {
    if (refusal_) return *refusal_;
    if (!reader_.done()) {
      return plain_text_response(
          400,
          fmt::format("{}{}", reader_.inside_part_bytes() ? "讀取檔案失敗：" : "讀取上傳資料失敗：",
                      kTruncatedText));
    }
    // Also true for an upload without parts. Past this test some part has bytes, so part() has
    // opened the spool and *spool_ below is valid.
    if (std::none_of(parts_.begin(), parts_.end(),
                     [](const Part& p) { return p.image.size > 0; })) {
      return plain_text_response(400, "沒有收到任何圖片");
    }
    // An empty part with a file name is a file that came through empty: the import refuses it with
    // its reason. One without (an empty text field or an unused file input) is nothing sent.
    std::vector<UploadedImage> sent;
    for (auto& p : parts_) {
      if (p.image.size > 0 || p.with_file_name) sent.push_back(std::move(p.image));
    }
    Result<LanUploadResult> stored = fail("");
    try {
      stored = store_lan_upload(app_, project_id_, *spool_, sent);
    } catch (const std::exception& e) {
      return plain_text_response(500, fmt::format("處理失敗：{}", e.what()));
    }
    if (!stored) return plain_text_response(400, stored.error());
    nlohmann::ordered_json reply;
    reply["uploaded"] = stored->uploaded;
    reply["skipped"] = stored->skipped;
    reply["scheduled"] = stored->scheduled;
    // Each part that was not stored, with the reason the upload page shows.
    reply["refused"] = nlohmann::ordered_json::array();
    for (const auto& r : stored->refused) {
      reply["refused"].push_back({{"file", r.name}, {"reason", r.reason}});
    }
    HttpResponse res;
    // A file name may be any bytes: what is not UTF-8 is shown as U+FFFD.
    res.set_content(reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                    "application/json");
    return res;
  }

 private:
  struct Part {
    UploadedImage image;
    bool with_file_name = false;
  };

  // Keeps the first refusal and returns false, so a caller can return its result directly to stop
  // the reading.
  bool refuse(int status, std::string text) {
    if (!refusal_) refusal_ = plain_text_response(status, text);
    return false;
  }

  bool part(PartHead head) override {
    if (parts_.size() == max_parts_) {
      return refuse(400, fmt::format("讀取上傳資料失敗：一次最多上傳 {} 個檔案", max_parts_));
    }
    // Opened with the first part, so a body refused before that creates no spool.
    if (!spool_) {
      auto spool = UploadSpool::open(spool_folder_);
      if (!spool)
        return refuse(500, fmt::format("處理失敗：無法暫存上傳的檔案（{}）", spool.error()));
      spool_ = std::move(*spool);
    }
    const bool with_file_name = head.file_name && !head.file_name->empty();
    Part p;
    p.with_file_name = with_file_name;
    // Read before the next line moves the file name away, and before the cut to 255 bytes, which
    // could drop the extension of a long name.
    p.image.ext = part_extension(with_file_name ? *head.file_name : "");
    p.image.name = with_file_name ? std::move(*head.file_name) : std::move(head.name);
    if (p.image.name.size() > kKeptNameBytes) p.image.name.resize(kKeptNameBytes);
    // Parts arrive one after another and only the current one is appended to, so the spool's
    // present size is where this part's bytes begin, and they stay contiguous.
    p.image.offset = spool_->size();
    parts_.push_back(std::move(p));
    return true;
  }

  bool data(std::string_view bytes) override {
    UploadedImage& image = parts_.back().image;
    // Checked before writing, so the bytes that would pass the limit are not spooled; exactly
    // 26,214,400 still fit. parts_.back() needs part() to have run first.
    if (image.size + bytes.size() > kLanImageLimit) return refuse(413, "單張圖片超過上限（25MB）");
    if (auto written = spool_->append(bytes); !written) {
      return refuse(500, fmt::format("處理失敗：無法暫存上傳的檔案（{}）", written.error()));
    }
    image.size += bytes.size();
    return true;
  }

  const AppHandle& app_;
  const std::string project_id_;
  const std::filesystem::path spool_folder_;
  const std::size_t max_parts_;
  MultipartReader reader_;
  std::optional<UploadSpool> spool_;
  std::vector<Part> parts_;
  std::uint64_t body_bytes_ = 0;
  std::optional<HttpResponse> refusal_;
};

}  // namespace

// Only the last path segment counts, so the dot in "photos.d/scan" gives no extension and the
// answer is "jpg".
std::string part_extension(const std::string& file_name) {
  const auto slash = file_name.rfind('/');
  const std::string segment = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  if (segment == "..") return "jpg";
  auto ext = file_extension(segment);
  return ext ? *ext : "jpg";
}

// " ..PNG " is trimmed to "..PNG", loses its dots and ends as "png". Blank or dots-only input ends
// as "jpg". Only ASCII letters are lowered, so the result does not depend on the locale.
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

std::optional<std::string> lan_image_refusal(std::string_view bytes) {
  auto checked = check_image_bytes(bytes);
  if (!checked) return std::move(checked.error().reason);
  // Widened before multiplying, so the product of two 32-bit sides cannot wrap. 4000 × 3000 is
  // 12,000,000 pixels and needs a file of at least 11,719 bytes, since 11,718 × 1024 is only
  // 11,999,232.
  const std::uint64_t pixels = std::uint64_t{checked->width} * checked->height;
  if (pixels > bytes.size() * kLanMaxPixelsPerByte) {
    return fmt::format("圖片檔頭宣稱 {} × {} 像素，檔案卻只有 {} 位元組，不是完整的相片",
                       checked->width, checked->height, bytes.size());
  }
  return std::nullopt;
}

Result<LanUploadResult> store_lan_upload(const AppHandle& app, const std::string& project_id,
                                         const UploadSpool& spool,
                                         const std::vector<UploadedImage>& images) {
  auto state = app.registry.get();
  // Asked again although the router checked it: the application may have been locked while the
  // body was arriving.
  if (!state || !state->unlocked.load()) return fail("locked");
  // The id comes percent-decoded from the URL and may hold a slash, so it is validated before a
  // path is built from it.
  if (!is_valid_project_id(project_id)) return fail("Invalid project ID");
  std::error_code ec;
  if (!std::filesystem::is_directory(state->store->project_dir(project_id), ec)) {
    return fail("Project not found");
  }
  LanUploadResult result;
  for (const auto& image : images) {
    // One photo in memory at a time.
    auto bytes = spool.read(image.offset, image.size);
    if (!bytes) return fail(std::move(bytes).error());
    if (auto refusal = lan_image_refusal(*bytes)) {
      result.refused.push_back({image.name, std::move(*refusal)});
      continue;
    }
    // The project's write lock, as the desktop's uploads and the runs take it, so .hashes never
    // loses a line to a concurrent writer; held for this image alone, so a run's merges and the
    // desktop's commands wait for one photo at most.
    auto outcome = state->store->lock(project_id)
                       .store_image(std::move(*bytes), normalize_upload_extension(image.ext));
    if (!outcome) return fail(std::move(outcome).error());
    switch (*outcome) {
      case ImportOutcome::Stored:
        ++result.uploaded;
        break;
      case ImportOutcome::Duplicate:
        ++result.skipped;
        break;
      case ImportOutcome::Failed:
        result.refused.push_back({image.name, "無法存入專案資料夾"});
        break;
    }
  }
  // Nothing new was stored, only duplicates or refusals, so no run starts, no event is sent and
  // scheduled stays false.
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

Routed lan_upload(const AppHandle& app, const std::string& project_id, const HttpRequest& req,
                  const LanLimits& limits) {
  const auto boundary = multipart_boundary(req.header("Content-Type"));
  if (!boundary) return refuse_now(400, "Invalid `boundary` for `multipart/form-data` request");
  if (!is_valid_project_id(project_id)) return refuse_now(400, "Invalid project ID");
  // The limits count the bytes as received: a compressed body would unpack to any size.
  if (const std::string coding = req.header("Content-Encoding");
      req.has_header("Content-Encoding") && !ascii_iequals(coding, "identity")) {
    return refuse_now(415, fmt::format("不接受壓縮過的上傳資料（Content-Encoding: {}）", coding));
  }
  if (req.has_header("Content-Length")) {
    const std::string length = req.header("Content-Length");
    // The router lets only non-empty runs of digits through, so stoull finds a number. Nineteen
    // digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits; anything longer is
    // refused without being converted.
    if (length.size() > 19 || std::stoull(length) > kLanBodyLimit) {
      return refuse_now(400, fmt::format("讀取上傳資料失敗：{}", kLengthLimitText));
    }
  }
  auto state = app.registry.get();
  if (!state) return refuse_now(400, "locked");
  Routed r;
  r.work = std::make_unique<UploadWork>(app, project_id, *boundary,
                                        state->vlm_config_path.parent_path(), limits.parts);
  return r;
}

}  // namespace qjv
