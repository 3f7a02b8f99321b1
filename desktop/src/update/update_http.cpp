/*
 * Fetches a small text into memory or a large file onto disk with libcurl. Both requests start
 * from new_handle, which sets the common limits, and then add their own sink, which libcurl fills
 * through a write callback during curl_easy_perform. A callback stops a transfer by returning less
 * than it was given, and leaves the reason as a flag in the sink. The flags are therefore read
 * before libcurl's own, more general error.
 */
#include "update/update_http.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/app_config.hpp"

namespace qjv {

namespace {

// A stalled transfer is given up after this long below one byte a second; a slow but moving
// download of a large archive is left to finish.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kStallSeconds = 60;
constexpr long kManifestTimeoutSeconds = 30;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Gives a null handle when libcurl cannot make one. libcurl copies the strings it is given, so
// `url` and the local agent text need not outlive this call.
CurlHandle new_handle(const std::string& url) {
  static std::once_flag once;
  // The global set-up has to happen once, before the first handle, even when several threads start
  // requests.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle h(curl_easy_init());
  if (!h) return h;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // A request may begin with http, but a redirect may lead only to https.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  const std::string agent = fmt::format("qjv/{}", app_config::kVersion);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  return h;
}

// The error buffer may stay empty even after a failure; the general text for the code is used
// then.
std::string transfer_error(CURLcode code, const char* detail) {
  return detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
}

struct TextSink {
  std::string* body;
  std::size_t max;
  bool too_large = false;
};

std::size_t write_text(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const std::size_t len = size * n;
  // Checked before appending, so the body never grows beyond `max`; an answer of exactly `max`
  // bytes still passes.
  if (sink->body->size() + len > sink->max) {
    sink->too_large = true;
    return 0;
  }
  sink->body->append(data, len);
  return len;
}

struct FileSink {
  CURL* curl;
  std::FILE* file;
  const std::function<void(const DownloadProgress&)>* on_chunk;
  DownloadProgress progress;
  bool write_failed = false;
  bool total_known = false;
};

std::size_t write_file(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t len = size * n;
  if (std::fwrite(data, 1, len, sink->file) != len) {
    sink->write_failed = true;
    return 0;
  }
  // The length is asked for once, at the first chunk, when the headers have been read. libcurl
  // gives -1 when the server sent none, and `total` is then left untouched.
  if (!sink->total_known) {
    sink->total_known = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      sink->progress.total = static_cast<std::uint64_t>(length);
    }
  }
  sink->progress.downloaded += len;
  // The callback is optional: an empty std::function is skipped. It runs inside the transfer, so a
  // slow one holds the download up.
  if (*sink->on_chunk) (*sink->on_chunk)(sink->progress);
  return len;
}

}  // namespace

// The status is handed back without being judged: a 404 with a body is a successful result here,
// and the caller has to look at `status`.
Result<HttpText> http_get_text(const std::string& url, std::size_t max_bytes) {
  auto h = new_handle(url);
  if (!h) return fail("cannot start an HTTP request");
  HttpText out;
  TextSink sink{&out.body, max_bytes};
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write_text);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, detail);
  // This limits the whole request, unlike the stall limit, which is all that bounds a running
  // download.
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, kManifestTimeoutSeconds);
  const CURLcode rc = curl_easy_perform(h.get());
  if (sink.too_large) return fail(fmt::format("the answer of {} is too large", url));
  if (rc != CURLE_OK) return fail(transfer_error(rc, detail));
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

// Opening with "wb" empties an existing file, and a failed transfer leaves in `dest` whatever had
// arrived.
Status<> http_download(const std::string& url, const std::filesystem::path& dest,
                       const std::function<void(const DownloadProgress&)>& on_chunk) {
  auto h = new_handle(url);
  if (!h) return fail("cannot start an HTTP request");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(dest.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return fail(fmt::format("cannot write {}", dest.string()));
  FileSink sink{h.get(), file.get(), &on_chunk, {}};
  char detail[CURL_ERROR_SIZE] = {};
  // A refused download must not be taken for the archive: the status is read before any body.
  curl_easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write_file);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, detail);
  const CURLcode rc = curl_easy_perform(h.get());
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR covers statuses from 400 up. The range test also refuses the others outside 200 to
  // 299, such as a 304, which libcurl reports as a success.
  if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && (status < 200 || status > 299))) {
    return fail(fmt::format("Download request failed with status: {}", status));
  }
  if (sink.write_failed) return fail(fmt::format("cannot write {}", dest.string()));
  if (rc != CURLE_OK) return fail(transfer_error(rc, detail));
  // The last bytes may still be in the stdio buffer. They are flushed here because the owning
  // pointer ignores what fclose returns, and a full disk would go unnoticed.
  if (std::fflush(file.get()) != 0) return fail(fmt::format("cannot write {}", dest.string()));
  return ok();
}

}  // namespace qjv
