/*
 * Pins the exact display texts of RecognitionError; an empty reason still keeps the prefix with
 * its trailing space.
 */
#include "engine/engine.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

TEST(EngineErrors, DisplayTexts) {
  EXPECT_EQ(RecognitionError::not_target().display(), "not a target document");
  EXPECT_EQ(RecognitionError::failed("bad jpeg").display(), "recognition failed: bad jpeg");
  EXPECT_EQ(RecognitionError::failed("").display(), "recognition failed: ");
}

}  // namespace
}  // namespace qjv
