/*
 * Takes one snapshot of the process environment and hands out that same object on later calls. The
 * order of the setup matters: the model settings and the resource folder are read first, because
 * the search for a shipped library uses both. A library chosen here goes into the process
 * environment and into the snapshot, so the two agree.
 */
#include "processing/run_environment.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "qjv/text.hpp"

namespace qjv {

Result<std::filesystem::path> resolve_resource_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  const auto bin = exe.parent_path();
  // For /opt/a/bin/x this tries /opt/a/bin/resources, /opt/a/resources, then /opt/a/share/qjv; the
  // first existing directory wins.
  for (const auto& candidate :
       {bin / "resources", bin.parent_path() / "resources", bin.parent_path() / "share" / "qjv"}) {
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
  }
  return fail(fmt::format("no resource folder beside {}", exe.string()));
}

const RunEnvironment& init_run_environment() {
  static RunEnvironment env;
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* v = std::getenv("QJV_ENGINE"); v && unicode::is_valid_utf8(v)) env.engine = v;
    env.text = read_text_model_settings();
    env.resource_dir = resolve_resource_dir();
    if (env.text.ort_dylib_path) return;
    std::optional<std::string> chosen = env.text.ppocr_dylib;
    if (!chosen) {
      if (auto folder = text_model_folder(env.text, env.resource_dir)) {
        std::error_code ec;
        const auto shipped = folder.value() / kOrtLibraryFile;
        if (std::filesystem::exists(shipped, ec)) chosen = shipped.string();
      }
    }
    // setenv takes a C string, so an embedded NUL would cut the path short.
    if (chosen && chosen->find('\0') == std::string::npos) {
      ::setenv("ORT_DYLIB_PATH", chosen->c_str(), 1);
      env.text.ort_dylib_path = chosen;
    }
  });
  return env;
}

}  // namespace qjv
