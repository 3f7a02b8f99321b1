#pragma once
// The environment a run start depends on, read once at start-up while the process is still
// single-threaded: setenv and getenv from several threads race in the C library, so starts never
// touch the live environment.
#include <filesystem>
#include <optional>
#include <string>

#include "qjv/common.hpp"
#include "qjv/engine.hpp"

namespace qjv {

struct RunEnvironment {
  std::optional<std::string> engine;  // QJV_ENGINE (absent when unset or not UTF-8)
  TextModelSettings text;             // QJV_PPOCR_DIR, QJV_PPOCR_DYLIB, ORT_DYLIB_PATH
  // The application's resource folder, or the resolver's error text.
  Result<std::filesystem::path> resource_dir = fail("resource folder not resolved");
};

// build/resources beside the binary in a build tree, else the installed prefix's share/qjv.
Result<std::filesystem::path> resolve_resource_dir();

// Reads the variables and resolves the resource folder; when ORT_DYLIB_PATH is unset it is set
// to QJV_PPOCR_DYLIB, else to the library in the text-model folder when that exists. The first
// call decides (make it before other threads run); later calls return the same snapshot.
const RunEnvironment& init_run_environment();

}  // namespace qjv
