#pragma once
// Fetching a model's files from the model hub into the models folder, each checked against its
// SHA-256 digest, with the state recorded in the manifest.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "qjv/common/result.hpp"
#include "qjv/local_model/catalogue.hpp"
#include "qjv/local_model/file_lock.hpp"

namespace qjv {

// Why a model file could not be fetched or kept. It offers only its display text; callers show
// or log that text and branch on `kind`.
struct DownloadError {
  // NoDigest: neither a configured digest nor one announced by the hub, so the file cannot be
  // verified and is not kept.
  // Cancelled: the operator stopped the download.
  enum class Kind : uint8_t { FileNotFound, HashMismatch, Io, Network, NoDigest, Cancelled };
  Kind kind = Kind::Io;
  // FileNotFound: the file; Io: the I/O error; Network: the client's error; NoDigest: the file
  std::string message;
  std::string expected;  // HashMismatch: lower-case hexadecimal SHA-256 digests
  std::string actual;

  static DownloadError file_not_found(std::string file) {
    return {Kind::FileNotFound, std::move(file), {}, {}};
  }
  static DownloadError hash_mismatch(std::string expected, std::string actual) {
    return {Kind::HashMismatch, {}, std::move(expected), std::move(actual)};
  }
  static DownloadError io(std::string os_error_text) {
    return {Kind::Io, std::move(os_error_text), {}, {}};
  }
  static DownloadError io(const std::error_code& ec) { return {Kind::Io, ec.message(), {}, {}}; }
  static DownloadError network(std::string client_error) {
    return {Kind::Network, std::move(client_error), {}, {}};
  }
  static DownloadError no_digest(std::string file) {
    return {Kind::NoDigest, std::move(file), {}, {}};
  }
  static DownloadError cancelled() { return {Kind::Cancelled, {}, {}, {}}; }
  // "file not found: {}" / "hash mismatch: expected {}, got {}" / "IO error: {}" /
  // "network error: {}" / "no SHA-256 digest for {}: none configured and none announced by the
  // model hub" / "已取消下載"
  std::string display() const;
};

// The payload of the event local-model-progress.
struct ModelProgress {
  std::string model_id;
  std::size_t file_index = 0;  // from 0, in the model's file order
  std::size_t total_files = 0;
  std::uint64_t bytes_downloaded = 0;  // of the current file
  // The response's exact content length, else the file's catalogue size.
  std::uint64_t bytes_total = 0;
};

nlohmann::ordered_json to_json(const ModelProgress& progress);

using ModelProgressFn = std::function<void(const ModelProgress&)>;

// One request, with the connection, the response and the whole body, may take this long: an
// hour covers the larger file on a slow line.
inline constexpr std::chrono::seconds kModelDownloadTimeout{3600};

// Progress events are spaced at least this far apart within a file: the page redraws its bar for
// each, and a loopback or fast line delivers thousands of chunks a second.
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// A request that receives no byte for this long is stopped: a hub that accepts the connection and
// then never answers would otherwise hold the page at an empty bar until the hour is up.
inline constexpr std::chrono::milliseconds kModelStallTimeout{30'000};

struct DownloadSettings {
  // The hub's base address, e.g. "https://hub.example"; trailing slashes are dropped.
  std::string hub_base;
  std::chrono::seconds total_timeout = kModelDownloadTimeout;
  std::chrono::milliseconds stall_timeout = kModelStallTimeout;
  // Set by the operator to stop the download; read while it runs. None: it cannot be cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

// The refusal of a download or deletion while a download of the same model runs: both would
// write the same files.
inline constexpr const char* kModelBusy = "此模型正在下載中，請等待下載完成後再試";

// Held while a model's files are written or removed. Fails with kModelBusy while another holder
// (in this process or another) has it, or with the I/O error's text.
Result<FileLock> lock_model_files(const std::filesystem::path& models_dir,
                                  const std::string& model_id);

// hub_base "/" repo "/resolve/main/" file_name.
std::string model_file_url(std::string_view hub_base, const ModelFile& file);

// Compares the file's SHA-256 with `expected` (lower-case hexadecimal): FileNotFound when it
// cannot be opened, Io on a read error, HashMismatch when they differ.
Status<DownloadError> verify_file_sha256(const std::filesystem::path& path,
                                         const std::string& expected);

// Downloads every file of `model` that is not already present and verified, in order, into
// models_dir/model.id/. Each file is checked against its configured digest or, without one,
// against the digest the hub announces for it (then a line on standard error says so); a file
// with neither is not kept. The manifest goes to Downloading, then Downloaded or Error (with the
// failure's text, which is also the error); a request that stalls for settings.stall_timeout
// fails as a network error. Cancelled (the text of DownloadError::cancelled), the files it wrote
// are removed and the manifest goes back to the state it had. Refused with kModelBusy, and
// nothing changes, while another download of the model runs. `on_progress` runs on the calling
// thread for each received chunk, at most once per kProgressInterval apart from each file's last.
Status<> download_model(const std::filesystem::path& models_dir, const ModelDescriptor& model,
                        const DownloadSettings& settings, const ModelProgressFn& on_progress);

}  // namespace qjv
