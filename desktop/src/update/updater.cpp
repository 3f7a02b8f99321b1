/*
 * Finds a newer release and puts it in place of the installed application folder. The
 * configuration is built first. A check then turns the endpoint into the manifest's address and
 * compares versions, and its result is passed to the install step. That step works in a temporary
 * folder next to the installed one, in a fixed order: download, signature check, unpacking, a look
 * for the program, swap. Failures travel back as results, and the temporary folder is removed on
 * every way out.
 */
#include "update/updater.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "app/app_config.hpp"
#include "qjv/text.hpp"
#include "update/app_bundle.hpp"
#include "update/minisign.hpp"
#include "update/release_manifest.hpp"
#include "update/safe_unpack.hpp"

namespace qjv {

namespace fs = std::filesystem;

namespace {

// A release manifest is a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// A variable that is unset, empty or not valid UTF-8 counts as absent, so setting it to an empty
// string cannot blank out the compiled value.
std::string setting(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  if (v && *v && unicode::is_valid_utf8(v)) return v;
  return fallback;
}

std::string manifest_url(std::string endpoint) {
  // Every trailing slash goes, so an endpoint ending in "/updates//" and one ending in "/updates"
  // give the same address.
  while (!endpoint.empty() && endpoint.back() == '/')
    endpoint.pop_back();
  return endpoint + app_config::kUpdateManifestPath;
}

// A private folder beside the application folder, so the swap is a rename on one file system.
class StagingDir {
 public:
  static Result<StagingDir> create(const fs::path& beside) {
    // For a folder X.app the template is ".X.app.update-XXXXXX" in the same parent. mkdtemp
    // overwrites the six X's in this buffer, so templ holds the real name afterwards.
    std::string templ =
        (beside.parent_path() / fmt::format(".{}.update-XXXXXX", beside.filename().string()))
            .string();
    if (!::mkdtemp(templ.data())) {
      return fail(fmt::format("cannot prepare the update beside {}: {}", beside.string(),
                              std::generic_category().message(errno)));
    }
    return StagingDir(templ);
  }
  // The source is emptied because its destructor still runs and would otherwise delete the folder
  // the new object now owns.
  StagingDir(StagingDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  StagingDir(const StagingDir&) = delete;
  ~StagingDir() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// The single top-level folder of the unpacked archive: the new application folder.
Result<fs::path> unpacked_bundle(const fs::path& unpacked) {
  std::error_code ec;
  std::optional<fs::path> only;
  for (const auto& e : fs::directory_iterator(unpacked, ec)) {
    // is_directory follows symbolic links, so a link to a folder needs its own test. A second
    // entry of whatever kind also fails here.
    if (only || !e.is_directory(ec) || e.is_symlink(ec)) {
      return fail("the update archive must hold exactly one application folder");
    }
    only = e.path();
  }
  // An unreadable folder leaves ec set and an empty one leaves only unset; both are refused.
  if (ec || !only) return fail("the update archive must hold exactly one application folder");
  return *only;
}

}  // namespace

UpdaterConfig updater_config() {
  UpdaterConfig c;
  c.endpoint = setting("QJV_UPDATE_ENDPOINT", app_config::kUpdateEndpoint);
  c.public_key = setting("QJV_UPDATE_PUBKEY", app_config::kUpdatePublicKey);
  c.current_version = app_config::kVersion;
  c.target = release_target();
  // The program has to be set first, since the bundle is looked up from it.
  c.program = launch_info().program;
  c.bundle = find_app_bundle(c.program);
  return c;
}

Result<std::optional<AvailableUpdate>> check_update(const UpdaterConfig& config) {
  // Answering "no newer version" here would report a check that never happened.
  if (config.endpoint.empty()) return fail(kUpdatesNotConfigured);
  const auto current = parse_semver(config.current_version);
  if (!current)
    return fail(
        fmt::format("the running version {} is not a semantic version", config.current_version));
  const std::string url = manifest_url(config.endpoint);
  if (auto allowed = check_update_url(url); !allowed) return fail(allowed.error());
  auto answer = http_get_text(url, kMaxManifestBytes);
  if (!answer) return fail(fmt::format("the update check failed: {}", answer.error()));
  // An HTTP error status still arrives as a successful transfer, so it has to be refused before
  // the body is parsed.
  if (answer->status < 200 || answer->status > 299) {
    return fail(fmt::format("the update service answered with status {}", answer->status));
  }
  auto manifest = parse_release_manifest(answer->body);
  if (!manifest) return fail(manifest.error());
  // An equal or older release is a success with an empty optional. The platform is looked up only
  // after this, so a missing build is an error only for a newer release.
  if (compare_semver(manifest->semver, *current) <= 0) return std::optional<AvailableUpdate>();
  auto platform = manifest->platforms.find(config.target);
  if (platform == manifest->platforms.end()) {
    return fail(fmt::format("release {} has no build for {}", manifest->version, config.target));
  }
  return std::optional<AvailableUpdate>(AvailableUpdate{manifest->version, config.current_version,
                                                        manifest->notes, platform->second.url,
                                                        platform->second.signature});
}

Status<> download_and_install(const UpdaterConfig& config, const AvailableUpdate& update,
                              const std::function<void(const DownloadProgress&)>& on_progress) {
  if (!config.bundle) {
    return fail("此程式不是從應用程式資料夾（.app）執行，無法自動安裝更新。");
  }
  const fs::path& bundle = *config.bundle;
  // The checks that need no network come first, so a bad key, signature or address is reported
  // before a download starts.
  if (auto writable = check_bundle_writable(bundle); !writable) return writable;
  auto key = parse_minisign_public_key(config.public_key);
  if (!key) return fail(key.error());
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return fail(signature.error());
  if (auto allowed = check_update_url(update.url); !allowed) return fail(allowed.error());
  std::error_code ec;
  // A purely textual comparison: for X.app and X.app/Contents/MacOS/x it gives Contents/MacOS/x. A
  // program outside the folder gives a path starting with "..", and unrelated roots give an empty
  // one.
  const fs::path program_in_bundle = config.program.lexically_relative(bundle);
  if (program_in_bundle.empty() || *program_in_bundle.begin() == "..") {
    return fail(
        fmt::format("the program {} is not inside {}", config.program.string(), bundle.string()));
  }

  // This object must outlive every step below, because its destructor deletes both the archive and
  // the unpacked files.
  auto staging = StagingDir::create(bundle);
  if (!staging) return fail(staging.error());
  const fs::path archive = staging->path() / "update.tar.gz";
  if (auto got = http_download(update.url, archive, on_progress); !got) return got;
  // Nothing from the download is unpacked before its signature is known to be good.
  if (auto good = verify_minisign(archive, *key, *signature); !good) return good;

  const fs::path unpacked = staging->path() / "unpacked";
  fs::create_directory(unpacked, ec);
  if (ec) return fail(fmt::format("cannot prepare the update: {}", ec.message()));
  if (auto done = unpack_tar_gz(archive, unpacked); !done) return done;
  auto replacement = unpacked_bundle(unpacked);
  if (!replacement) return fail(replacement.error());
  const fs::path new_program = *replacement / program_in_bundle;
  // The new program is expected at the same relative path as the running one. A release that moved
  // or renamed it, or lost its execute permission, is refused while the installed folder is still
  // untouched.
  if (::access(new_program.c_str(), X_OK) != 0) {
    return fail(fmt::format("the update holds no program {}", program_in_bundle.string()));
  }
  return swap_bundle(*replacement, bundle);
}

}  // namespace qjv
