/*
 * Turns build settings and the environment into model and runtime paths, then opens sessions over
 * one runtime shared by the whole process. A failed load or session is recorded as a test failure
 * and yields null, so tests check an engine's sessions before using them.
 */
#include "core/engine/ppocr/ppocr_test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/ppocr/model_loading.hpp"

namespace qjv::testing {

std::filesystem::path tiny_models_dir() {
  return std::filesystem::path(QJV_TEST_BUILD_DIR) / "tiny-models";
}

std::filesystem::path real_models_dir() {
  return std::filesystem::path(QJV_TEST_RESOURCES) / "ppocr";
}

std::filesystem::path ort_library() {
  const char* env = std::getenv("ORT_DYLIB_PATH");
  return env ? std::filesystem::path(env) : real_models_dir() / kOrtLibraryFile;
}

std::shared_ptr<OrtRuntime> shared_runtime() {
  // Loaded on the first call and kept, a failed load included: later calls get the same null
  // without a second report.
  static std::shared_ptr<OrtRuntime> runtime = [] {
    auto r = load_ort_runtime(ort_library());
    if (!r) ADD_FAILURE() << r.error();
    return r ? *r : nullptr;
  }();
  return runtime;
}

std::shared_ptr<OrtSessionHandle> open_session(const std::filesystem::path& model,
                                               const SessionOptions& options) {
  auto runtime = shared_runtime();
  if (!runtime) return nullptr;
  auto s = create_ort_session(runtime, model, options);
  if (!s) {
    ADD_FAILURE() << model << ": " << s.error();
    return nullptr;
  }
  return *s;
}

std::shared_ptr<PpOcrEngine> tiny_engine(const std::string& det, const std::string& rec) {
  auto engine = std::make_shared<PpOcrEngine>();
  engine->detection.session = open_session(tiny_models_dir() / det);
  engine->recognition.session = open_session(tiny_models_dir() / rec);
  engine->dictionary = {"A", "B", "C", "D"};
  return engine;
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so it needs a writable buffer of its own.
  std::string templ = (std::filesystem::temp_directory_path() / "qjv-ppocr-XXXXXX").string();
  if (!mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp failed";
  path = templ;
}

TempDir::~TempDir() {
  // The error_code overload reports file-system errors here instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace qjv::testing
