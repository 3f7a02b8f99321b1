#include "local_model/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/sha256.hpp"
#include "local_model/manifest.hpp"
#include "text/unicode.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Large reads keep the system-call cost well below the hashing cost.
constexpr std::size_t kVerifyBlockBytes = 1 << 20;
// Larger receive buffers than curl's 16 KiB default: fewer callbacks per second on fast lines.
constexpr long kReceiveBufferBytes = 512 * 1024;

// The response header in which the hub announces a stored file's SHA-256.
constexpr std::string_view kAnnouncedDigestHeader = "x-linked-etag";

std::string os_text(int err) {
  return std::generic_category().message(err);
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The digest of an announcement header line, or nullopt when the line is another header or its
// value is no SHA-256 (the hub also sends git object ids for small files).
std::optional<std::string> announced_digest(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon != kAnnouncedDigestHeader.size()) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kAnnouncedDigestHeader[i]) return {};
  }
  std::string_view value = unicode::trim_ascii(line.substr(colon + 1));
  if (value.substr(0, 2) == "W/") value.remove_prefix(2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (!is_hex_digest(value)) return {};
  std::string out(value);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t collect_announcement(char* data, std::size_t size, std::size_t n, void* user) {
  auto* digest = static_cast<std::string*>(user);
  if (auto d = announced_digest(std::string_view(data, size * n))) *digest = std::move(*d);
  return size * n;
}

// Watches one request: stops it when the operator cancelled, or when no byte arrived for the
// stall time-out (counted from the request's start, so a hub that never answers is caught too).
struct RequestGuard {
  explicit RequestGuard(const DownloadSettings& s) : settings(&s) {}
  const DownloadSettings* settings;
  Clock::time_point last_move = Clock::now();
  curl_off_t last_bytes = 0;
  bool stalled = false;
  bool cancelled = false;

  // The failure that stopped the request, when the guard stopped it.
  std::optional<DownloadError> failure() const {
    if (cancelled) return DownloadError::cancelled();
    if (!stalled) return std::nullopt;
    const auto ms = settings->stall_timeout.count();
    return DownloadError::network(fmt::format("no data received for {} s", (ms + 999) / 1000));
  }
};

// curl calls this at least once a second, also while nothing arrives.
int watch_request(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* g = static_cast<RequestGuard*>(user);
  if (g->settings->cancel && g->settings->cancel->load()) {
    g->cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (received != g->last_bytes) {
    g->last_bytes = received;
    g->last_move = now;
  } else if (now - g->last_move >= g->settings->stall_timeout) {
    g->stalled = true;
    return 1;
  }
  return 0;
}

// Options shared by every request of a download; the handle keeps its connections across
// requests.
void prepare_request(CURL* c, const std::string& url, const DownloadSettings& settings,
                     char* error_buffer, RequestGuard* guard) {
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The hub answers a stored file with a redirect to its content host.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_request);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, guard);
  error_buffer[0] = '\0';
}

std::string request_error(CURL* c, CURLcode rc, const char* detail, const std::string& url) {
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return fmt::format("HTTP status {} for {}", status, url);
  }
  return detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(rc));
}

// The digest the hub announces for a file, from a HEAD request; empty when it announces none or
// cannot be asked.
std::string ask_announced_digest(CURL* c, const std::string& url,
                                 const DownloadSettings& settings) {
  std::array<char, CURL_ERROR_SIZE> detail{};
  RequestGuard guard(settings);
  prepare_request(c, url, settings, detail.data(), &guard);
  std::string digest;
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_announcement);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &digest);
  if (curl_easy_perform(c) != CURLE_OK) return {};
  return digest;
}

void log_announced_digest(const ModelFile& file) {
  std::fprintf(stderr, "model file %s is checked against the SHA-256 announced by the model hub\n",
               file.file_name.c_str());
}

// One file's transfer into its target, hashed as it is written.
struct Transfer {
  Transfer(CURL* c, const ModelFile& f, fs::path t, const ModelProgressFn& fn, ModelProgress p)
      : curl(c), file(&f), target(std::move(t)), on_progress(&fn), progress(std::move(p)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* curl;
  const ModelFile* file;
  fs::path target;
  const ModelProgressFn* on_progress;
  ModelProgress progress;
  std::string announced;  // filled by the header callback
  std::string expected;   // decided when the body begins
  Sha256Stream hash;
  int fd = -1;
  bool begun = false;
  std::optional<DownloadError> error;  // a failure of ours that aborted the transfer
  Clock::time_point last_emit{};
  std::uint64_t emitted_bytes = 0;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  void emit(Clock::time_point now) {
    last_emit = now;
    emitted_bytes = progress.bytes_downloaded;
    if (*on_progress) (*on_progress)(progress);
  }

  // When the body begins: the digest to compare with, the size to report, the target file.
  bool begin() {
    begun = true;
    expected = file->sha256;
    if (expected.empty()) {
      if (announced.empty()) {
        error = DownloadError::no_digest(file->file_name);
        return false;
      }
      expected = announced;
      log_announced_digest(*file);
    }
    curl_off_t length = -1;
    progress.bytes_total = file->size_bytes;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      progress.bytes_total = static_cast<std::uint64_t>(length);
    }
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = DownloadError::io(os_text(errno));
      return false;
    }
    return true;
  }

  bool write(const char* data, std::size_t len) {
    if (!begun && !begin()) return false;
    std::size_t done = 0;
    while (done < len) {
      const ssize_t n = ::write(fd, data + done, len - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = DownloadError::io(os_text(errno));
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    hash.update(data, len);
    progress.bytes_downloaded += len;
    const auto now = Clock::now();
    if (progress.bytes_downloaded == progress.bytes_total || now - last_emit >= kProgressInterval) {
      emit(now);
    }
    return true;
  }

  // After the body's end: every byte announced, the file closed.
  Status<DownloadError> finish() {
    if (!begun && !begin()) return fail(*error);
    if (progress.bytes_downloaded != emitted_bytes || progress.bytes_downloaded == 0) {
      emit(Clock::now());
    }
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) return fail(DownloadError::io(os_text(errno)));
    return ok();
  }
};

std::size_t receive_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->write(data, size * n) ? size * n : 0;
}

std::size_t receive_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return collect_announcement(data, size, n, &t->announced);
}

// Fetches one file into `target` and checks it. A file that fails the check is removed.
Status<DownloadError> fetch_file(CURL* c, const std::string& url, const fs::path& target,
                                 const ModelFile& file, const DownloadSettings& settings,
                                 const ModelProgressFn& on_progress, ModelProgress progress) {
  std::array<char, CURL_ERROR_SIZE> detail{};
  RequestGuard guard(settings);
  prepare_request(c, url, settings, detail.data(), &guard);
  Transfer t(c, file, target, on_progress, std::move(progress));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, receive_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  const CURLcode rc = curl_easy_perform(c);
  if (t.error) return fail(*t.error);
  if (auto stopped = guard.failure()) return fail(*stopped);
  if (rc != CURLE_OK) return fail(DownloadError::network(request_error(c, rc, detail.data(), url)));
  if (auto done = t.finish(); !done) return done;
  const std::string actual = t.hash.finish_hex();
  if (actual != t.expected) {
    std::error_code ec;
    fs::remove(target, ec);
    return fail(DownloadError::hash_mismatch(t.expected, actual));
  }
  return ok();
}

// A file already on disk counts when it matches its configured digest or, without one, the
// digest the hub announces. Any failure means it is fetched again.
bool present_and_verified(CURL* c, const std::string& url, const fs::path& target,
                          const ModelFile& file, const DownloadSettings& settings) {
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return false;
  std::string expected = file.sha256;
  if (expected.empty()) {
    expected = ask_announced_digest(c, url, settings);
    if (expected.empty()) return false;
    log_announced_digest(file);
  }
  return verify_file_sha256(target, expected).ok();
}

// `written`: the files this download created or replaced, for a cancellation to remove.
Status<DownloadError> download_files(CURL* c, const fs::path& models_dir,
                                     const ModelDescriptor& model, const DownloadSettings& settings,
                                     const ModelProgressFn& on_progress,
                                     std::vector<fs::path>& written) {
  const std::size_t count = model.files.size();
  for (std::size_t i = 0; i < count; ++i) {
    const ModelFile& file = model.files[i];
    const fs::path target = join_model_path(models_dir, model.id, file.file_name);
    const std::string url = model_file_url(settings.hub_base, file);
    if (present_and_verified(c, url, target, file, settings)) {
      if (on_progress) on_progress({model.id, i, count, file.size_bytes, file.size_bytes});
      continue;
    }
    if (settings.cancel && settings.cancel->load()) return fail(DownloadError::cancelled());
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(DownloadError::io(ec));
    written.push_back(target);
    auto fetched = fetch_file(c, url, target, file, settings, on_progress,
                              {model.id, i, count, 0, file.size_bytes});
    if (!fetched) return fetched;
  }
  return ok();
}

}  // namespace

nlohmann::ordered_json to_json(const ModelProgress& p) {
  nlohmann::ordered_json j;
  j["model_id"] = p.model_id;
  j["file_index"] = p.file_index;
  j["total_files"] = p.total_files;
  j["bytes_downloaded"] = p.bytes_downloaded;
  j["bytes_total"] = p.bytes_total;
  return j;
}

Result<FileLock> lock_model_files(const fs::path& models_dir, const std::string& model_id) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return fail(ec.message());
  auto lock = try_lock_file(models_dir / fmt::format(".{}.lock", model_id));
  if (!lock) return fail(std::move(lock).error());
  if (!lock->has_value()) return fail(kModelBusy);
  return std::move(**lock);
}

std::string model_file_url(std::string_view hub_base, const ModelFile& file) {
  while (!hub_base.empty() && hub_base.back() == '/')
    hub_base.remove_suffix(1);
  return fmt::format("{}/{}/resolve/main/{}", hub_base, file.repo, file.file_name);
}

Status<DownloadError> verify_file_sha256(const fs::path& path, const std::string& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(DownloadError::file_not_found(path.string()));
  // Sequential: the kernel reads ahead further.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> block(kVerifyBlockBytes);
  Sha256Stream hash;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(DownloadError::io(os_text(err)));
    }
    hash.update(block.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string actual = hash.finish_hex();
  if (actual != expected) return fail(DownloadError::hash_mismatch(expected, std::move(actual)));
  return ok();
}

Status<> download_model(const fs::path& models_dir, const ModelDescriptor& model,
                        const DownloadSettings& settings, const ModelProgressFn& on_progress) {
  auto lock = lock_model_files(models_dir, model.id);
  if (!lock) return fail(std::move(lock).error());
  CurlHandle curl(curl_easy_init());
  if (!curl) return fail("cannot create an HTTP client");

  const ModelStatus before = model_status(models_dir, model.id);
  auto failed = [&](const DownloadError& e) -> Status<> {
    std::string text = e.display();
    (void)set_model_status(models_dir, model.id, ModelStatus::error(text));
    return fail(std::move(text));
  };
  if (auto marked = set_model_status(models_dir, model.id, ModelStatus::downloading()); !marked) {
    return failed(DownloadError::io(std::move(marked).error()));
  }
  std::vector<fs::path> written;
  if (auto done = download_files(curl.get(), models_dir, model, settings, on_progress, written);
      !done) {
    if (done.error().kind != DownloadError::Kind::Cancelled) return failed(done.error());
    // Cancelled: as it was before, apart from files that were already there and verified.
    std::error_code ec;
    for (const auto& path : written)
      fs::remove(path, ec);
    if (!written.empty()) fs::remove(written.front().parent_path(), ec);  // only when empty
    (void)set_model_status(models_dir, model.id, before);
    return fail(done.error().display());
  }
  if (auto marked = set_model_status(models_dir, model.id, ModelStatus::downloaded()); !marked) {
    return failed(DownloadError::io(std::move(marked).error()));
  }
  return ok();
}

std::string DownloadError::display() const {
  switch (kind) {
    case Kind::FileNotFound:
      return fmt::format("file not found: {}", message);
    case Kind::HashMismatch:
      return fmt::format("hash mismatch: expected {}, got {}", expected, actual);
    case Kind::Io:
      return fmt::format("IO error: {}", message);
    case Kind::NoDigest:
      return fmt::format(
          "no SHA-256 digest for {}: none configured and none announced by the model hub", message);
    case Kind::Cancelled:
      return "已取消下載";
    case Kind::Network:
      break;
  }
  return fmt::format("network error: {}", message);
}

}  // namespace qjv
