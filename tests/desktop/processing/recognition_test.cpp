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
  r.prepared_path = "/nowhere/a1b2c3d4.pp.jpg";
  r.temporary_path = "/nowhere/a1b2c3d4.tmp.jpg";
  r.stored_image = "/nowhere/a1b2c3d4.jpg";
  return r;
}

EngineResult with_fields(DocType type, std::unordered_map<std::string, std::string> fields) {
  EngineResult r;
  r.doc_type = type;
  r.fields = std::move(fields);
  return r;
}

TEST(Reclassification, AsksAgainOnlyWhenTheNumbersContradictTheKind) {
  struct Case {
    const char* what;
    EngineResult first;
    std::optional<DocType> asked_again_as;  // nullopt: not asked again
  };
  const Case cases[] = {
      {"passport, 8-digit id and 9-digit passport number",
       with_fields(DocType::Passport,
                   {{"id_number", "12345678"}, {"passport_number", "123456789"}}),
       std::nullopt},
      {"passport, 8-digit passport number, no id",
       with_fields(DocType::Passport,
                   {{"passport_number", "12345678"}, {"mrz_validated", "false"}}),
       DocType::Taibaozheng},
      {"passport, 8-digit id, empty passport number",
       with_fields(DocType::Passport, {{"id_number", " 12345678 "}}), DocType::Taibaozheng},
      {"passport whose MRZ was validated",
       with_fields(DocType::Passport, {{"passport_number", "12345678"}, {"mrz_validated", "true"}}),
       std::nullopt},
      {"passport whose numbers were corroborated",
       with_fields(DocType::Passport,
                   {{"passport_number", "12345678"}, {"mrz_validated", "manual"}}),
       std::nullopt},
      {"permit with a padded 9-digit number",
       with_fields(DocType::Taibaozheng, {{"taibaozheng_number", " 123456789 "}}),
       DocType::Passport},
      {"permit with an 8-digit number",
       with_fields(DocType::Taibaozheng, {{"taibaozheng_number", "12345678"}}), std::nullopt},
      {"identity card", with_fields(DocType::IdCard, {{"passport_number", "12345678"}}),
       std::nullopt},
      // A page whose MRZ and numbers were lost before reading: nothing contradicts the kind.
      {"passport without any number",
       with_fields(DocType::Passport, {{"english_name", "CHEN, MEI"}}), std::nullopt},
      {"permit without any number", with_fields(DocType::Taibaozheng, {}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, std::optional<DocType> requested) -> EngineOutcome {
          if (!requested) return c.first;
          return with_fields(*requested, {{"chinese_name", "second"}});
        });
    auto outcome = recognize_image(request_for(engine));
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    const auto& row = std::get<ResultRow>(outcome);
    const auto log = engine->log();
    if (!c.asked_again_as) {
      EXPECT_EQ(log.size(), 1u);
      EXPECT_EQ(row.count("field_corrected"), 0u);
      continue;
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].second, c.asked_again_as);
    EXPECT_EQ(row.at("chinese_name"), "second");
    EXPECT_EQ(row.at("field_corrected"), "doc_type_reclassified");
    // The row is mapped as the kind that was asked for.
    const char* source =
        c.asked_again_as == DocType::Passport ? "passport_source" : "taibaozheng_source";
    EXPECT_EQ(row.at(source), "a1b2c3d4.jpg");
    EXPECT_EQ(row.at("source_files"), "a1b2c3d4.jpg");
  }
}

TEST(Reclassification, AFailedSecondAskKeepsTheFirstRow) {
  for (auto second : {RecognitionError::not_target(), RecognitionError::failed("boom")}) {
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, std::optional<DocType> requested) -> EngineOutcome {
          if (!requested) {
            return with_fields(DocType::Passport, {{"passport_number", "12345678"}});
          }
          return fail(second);
        });
    auto outcome = recognize_image(request_for(engine));
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    const auto& row = std::get<ResultRow>(outcome);
    EXPECT_EQ(row.at("passport_number"), "12345678");
    EXPECT_EQ(row.at("passport_source"), "a1b2c3d4.jpg");
    EXPECT_EQ(row.count("field_corrected"), 0u);
    EXPECT_EQ(engine->calls(), 2);
  }
}

TEST(RecognizeImage, EngineErrorsBecomeSkippedOrTheBareMessage) {
  auto skipping = std::make_shared<ScriptedEngine>(
      [](const std::string&, std::optional<DocType>) -> EngineOutcome {
        return fail(RecognitionError::not_target());
      });
  EXPECT_TRUE(std::holds_alternative<OutcomeSkipped>(recognize_image(request_for(skipping))));

  auto failing = std::make_shared<ScriptedEngine>(
      [](const std::string&, std::optional<DocType>) -> EngineOutcome {
        return fail(RecognitionError::failed("cannot decode"));
      });
  auto outcome = recognize_image(request_for(failing));
  ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome));
  EXPECT_EQ(std::get<OutcomeFailed>(outcome).message, "cannot decode");

  auto request = request_for(skipping);
  request.stored_image = "/nowhere/";
  outcome = recognize_image(request);
  ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome));
  EXPECT_EQ(std::get<OutcomeFailed>(outcome).message, "invalid filename");
  request.stored_image = "/nowhere/\xff\xfe.jpg";
  EXPECT_EQ(std::get<OutcomeFailed>(recognize_image(request)).message, "invalid filename");
}

TEST(NeedsReview, OnlyAFlagOfExactlyOneCounts) {
  EXPECT_FALSE(needs_review({}));
  EXPECT_FALSE(
      needs_review({{"name_review", "0"}, {"field_review", ""}, {"doc_type_review", "0"}}));
  EXPECT_FALSE(needs_review({{"name_review", " 1"}}));
  EXPECT_TRUE(needs_review({{"doc_type_review", "1"}}));
  EXPECT_TRUE(needs_review({{"name_review", "1"}, {"field_review", "0"}}));
}

// Runs recognize_in_slot on a real runtime and waits for its outcome.
RecognitionOutcome recognize_in_one_slot(std::shared_ptr<RecognitionEngine> engine) {
  Runtime runtime;
  auto slots = TaskSlots::create(runtime, 1);
  std::promise<RecognitionOutcome> promise;
  recognize_in_slot(
      request_for(std::move(engine)), slots,
      [&](RecognitionOutcome o) { promise.set_value(std::move(o)); },
      [&](std::string why) { promise.set_value(OutcomeFailed{"died: " + why}); });
  auto future = promise.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto outcome = future.get();
  EXPECT_EQ(slots->available(), 1u);
  return outcome;
}

TEST(RecognizeInSlot, RetriesFailuresTwiceAndNeverRetriesASkip) {
  {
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
          if (++attempt == 1) return fail(RecognitionError::failed("transient"));
          return testing::passport("123456789", "CHEN, MEI", "1980/01/02", "F");
        });
    auto outcome = recognize_in_one_slot(engine);
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    EXPECT_EQ(engine->calls(), 2);
  }
  {
    auto engine = std::make_shared<ScriptedEngine>(
        [](const std::string&, std::optional<DocType>) -> EngineOutcome {
          return fail(RecognitionError::not_target());
        });
    EXPECT_TRUE(std::holds_alternative<OutcomeSkipped>(recognize_in_one_slot(engine)));
    EXPECT_EQ(engine->calls(), 1);
  }
}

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
