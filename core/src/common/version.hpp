#pragma once

namespace qjv {

// The application's version, from the build (CMake project version).
const char* app_version();

}  // namespace qjv
