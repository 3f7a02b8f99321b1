/*
 * Checks how one recognition attempt in a slot ends: with a row, a skip or a failure. Each test
 * scripts an engine, runs it through the helper on its own runtime with a single slot, and looks
 * at the outcome and, where retries matter, at the number of engine calls. The helper joins the
 * normal callback and the one for unexpected ends in a single promise, so the tests can wait for
 * either in the same way.
 */
#include "processing/recognition.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/runtime.hpp"
#include "desktop/processing/run_fixture.hpp"

namespace qjv {
namespace {

using testing::ScriptedEngine;

RecognitionRequest request_for(std::shared_ptr<RecognitionEngine> engine) {
  RecognitionRequest r;
  r.engine = std::move(engine);
  // The three paths name one image in a folder that the tests don't create; the scripted engines
  // ignore their arguments.
  r.prepared_path = "/nowhere/a1b2c3d4.pp.jpg";
  r.temporary_path = "/nowhere/a1b2c3d4.tmp.jpg";
  r.stored_image = "/nowhere/a1b2c3d4.jpg";
  return r;
}

// Runs recognize_in_slot on a real runtime and waits for its outcome.
RecognitionOutcome recognize_in_one_slot(std::shared_ptr<RecognitionEngine> engine) {
  Runtime runtime;
  auto slots = TaskSlots::create(runtime, 1);
  std::promise<RecognitionOutcome> promise;
  // Just one of the two callbacks may fire, since a second set_value on the same promise would
  // throw. The "died: " prefix is added here and tells a test which callback it was.
  recognize_in_slot(
      request_for(std::move(engine)), slots,
      [&](RecognitionOutcome o) { promise.set_value(std::move(o)); },
      [&](std::string why) { promise.set_value(OutcomeFailed{"died: " + why}); });
  auto future = promise.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto outcome = future.get();
  // The slot has to be back by the time the outcome is known, whichever way the attempt ended.
  EXPECT_EQ(slots->available(), 1u);
  return outcome;
}

TEST(RecognizeInSlot, RetriesFailuresTwiceAndNeverRetriesASkip) {
  {
    // Numbering the failures shows which one is reported: after one try and two retries the
    // message is that of the last, "attempt 3".
    int attempt = 0;
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, std::optional<DocType>) -> EngineOutcome {
          ++attempt;
          return fail(RecognitionError::failed("attempt " + std::to_string(attempt)));
        });
    auto outcome = recognize_in_one_slot(engine);
    ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome));
    EXPECT_EQ(std::get<OutcomeFailed>(outcome).message, "attempt 3");
    EXPECT_EQ(engine->calls(), 3);
  }
  {
    int attempt = 0;
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, std::optional<DocType>) -> EngineOutcome {
          // Fails once and then succeeds, so the retry must stop after the second call and the
          // first failure must leave no trace in the outcome.
          if (++attempt == 1) return fail(RecognitionError::failed("transient"));
          return testing::passport("123456789", "CHEN, MEI", "1980/01/02", "F");
        });
    auto outcome = recognize_in_one_slot(engine);
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    EXPECT_EQ(engine->calls(), 2);
  }
  {
    // A photo that isn't a target document is a final answer, not a failure, so one call is
    // enough.
    auto engine = std::make_shared<ScriptedEngine>(
        [](const std::string&, std::optional<DocType>) -> EngineOutcome {
          return fail(RecognitionError::not_target());
        });
    EXPECT_TRUE(std::holds_alternative<OutcomeSkipped>(recognize_in_one_slot(engine)));
    EXPECT_EQ(engine->calls(), 1);
  }
}

// An exception must not leave the caller waiting: it arrives through the second callback with its
// text, and the helper has already checked that the slot came back.
TEST(RecognizeInSlot, AnEngineThatThrowsEndsThroughDiedAndReturnsTheSlot) {
  auto engine = std::make_shared<ScriptedEngine>(
      [](const std::string&, std::optional<DocType>) -> EngineOutcome {
        throw std::runtime_error("kaput");
      });
  auto outcome = recognize_in_one_slot(engine);
  ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome));
  EXPECT_EQ(std::get<OutcomeFailed>(outcome).message, "died: kaput");
}

}  // namespace
}  // namespace qjv
