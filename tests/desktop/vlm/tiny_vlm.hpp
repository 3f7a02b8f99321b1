#pragma once
// The random-weight models the build writes for the tests (tools/vlm/make-random-vlm).
#include <filesystem>
#include <string>

namespace qjv::testing {

// variant: "chat" (with a chat template), "plain" (none), "silent" (answers nothing).
inline std::filesystem::path tiny_vlm_model(const std::string& variant) {
  return std::filesystem::path(QJV_TEST_TINY_VLM) / variant / "Random-VLM.gguf";
}
inline std::filesystem::path tiny_vlm_projector(const std::string& variant) {
  return std::filesystem::path(QJV_TEST_TINY_VLM) / variant / "mmproj-Random-VLM.gguf";
}

}  // namespace qjv::testing
