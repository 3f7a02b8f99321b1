#include "engine/engine.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(EngineErrors, DisplayTexts) {
  EXPECT_EQ(RecognitionError::not_target().display(), "not a target document");
  EXPECT_EQ(RecognitionError::failed("bad jpeg").display(), "recognition failed: bad jpeg");
  EXPECT_EQ(RecognitionError::failed("").display(), "recognition failed: ");

  EXPECT_EQ(InferenceError::io("Broken pipe").display(), "IO error: Broken pipe");
  EXPECT_EQ(InferenceError::no_response().display(), "No response content");
  EXPECT_EQ(InferenceError::api("context full").display(), "API error: context full");

  EXPECT_EQ(DownloadError::file_not_found("model.gguf").display(), "file not found: model.gguf");
  EXPECT_EQ(DownloadError::hash_mismatch("ab01", "cd23").display(),
            "hash mismatch: expected ab01, got cd23");
  EXPECT_EQ(DownloadError::io("Disk quota exceeded").display(), "IO error: Disk quota exceeded");
  EXPECT_EQ(DownloadError::network("Couldn't connect to server").display(),
            "network error: Couldn't connect to server");
}

TEST(EngineErrors, IoFromErrorCodeUsesItsOwnText) {
  const std::error_code ec(ENOENT, std::generic_category());
  EXPECT_EQ(InferenceError::io(ec).display(), "IO error: " + ec.message());
  EXPECT_EQ(DownloadError::io(ec).display(), "IO error: " + ec.message());
}

}  // namespace
}  // namespace qjv
