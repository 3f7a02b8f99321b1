#pragma once
// Shared by the text-model tests: the tiny models written at build time, the real models of the
// build's resource folder, and sessions over them with the runtime named by ORT_DYLIB_PATH.
#include <filesystem>
#include <memory>
#include <string>

#include "engine/engine.hpp"
#include "engine/ppocr/ort_runtime.hpp"

namespace qjv::testing {

std::filesystem::path tiny_models_dir();
std::filesystem::path real_models_dir();
std::filesystem::path ort_library();
std::shared_ptr<OrtRuntime> shared_runtime();

// A session over a model file; the test fails (ADD_FAILURE) and nullptr comes back on an error.
std::shared_ptr<OrtSessionHandle> open_session(const std::filesystem::path& model,
                                               const SessionOptions& options = {});

// An engine over the tiny models: det_blue and rec_green unless named otherwise.
std::shared_ptr<PpOcrEngine> tiny_engine(const std::string& det = "det_blue.onnx",
                                         const std::string& rec = "rec_green.onnx");

// A fresh empty folder below the system's temporary folder, removed by the destructor.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace qjv::testing
