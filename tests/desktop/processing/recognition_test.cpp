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
    int asked_again_as;  // -1: not asked again
  };
  const Case cases[] = {
      {"passport, 8-digit id and 9-digit passport number",
       with_fields(DocType::Passport,
                   {{"id_number", "12345678"}, {"passport_number", "123456789"}}),
       -1},
      {"passport, 8-digit passport number, no id",
       with_fields(DocType::Passport,
                   {{"passport_number", "12345678"}, {"mrz_validated", "false"}}),
       1},
      {"passport, 8-digit id, empty passport number",
       with_fields(DocType::Passport, {{"id_number", " 12345678 "}}), 1},
      {"passport whose MRZ was validated",
       with_fields(DocType::Passport, {{"passport_number", "12345678"}, {"mrz_validated", "true"}}),
       -1},
      {"passport whose numbers were corroborated",
       with_fields(DocType::Passport,
                   {{"passport_number", "12345678"}, {"mrz_validated", "manual"}}),
       -1},
      {"permit with a padded 9-digit number",
       with_fields(DocType::Taibaozheng, {{"taibaozheng_number", " 123456789 "}}), 0},
      {"permit with an 8-digit number",
       with_fields(DocType::Taibaozheng, {{"taibaozheng_number", "12345678"}}), -1},
      {"identity card", with_fields(DocType::IdCard, {{"passport_number", "12345678"}}), -1},
      // A page whose MRZ and numbers were lost before reading: nothing contradicts the kind.
      {"passport without any number",
       with_fields(DocType::Passport, {{"english_name", "CHEN, MEI"}}), -1},
      {"permit without any number", with_fields(DocType::Taibaozheng, {}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, uint8_t requested) -> EngineOutcome {
          if (requested == kDecideDocType) return c.first;
          return with_fields(static_cast<DocType>(requested), {{"chinese_name", "second"}});
        });
    auto outcome = recognize_image(request_for(engine));
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    const auto& row = std::get<ResultRow>(outcome);
    const auto log = engine->log();
    if (c.asked_again_as < 0) {
      EXPECT_EQ(log.size(), 1u);
      EXPECT_EQ(row.count("field_corrected"), 0u);
      continue;
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].second, c.asked_again_as);
    EXPECT_EQ(row.at("chinese_name"), "second");
    EXPECT_EQ(row.at("field_corrected"), "doc_type_reclassified");
    // The row is mapped as the kind that was asked for.
    const char* source = c.asked_again_as == 0 ? "passport_source" : "taibaozheng_source";
    EXPECT_EQ(row.at(source), "a1b2c3d4.jpg");
    EXPECT_EQ(row.at("source_files"), "a1b2c3d4.jpg");
  }
}

TEST(Reclassification, AFailedSecondAskKeepsTheFirstRow) {
  for (auto second : {RecognitionError::not_target(), RecognitionError::failed("boom")}) {
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, uint8_t requested) -> EngineOutcome {
          if (requested == kDecideDocType) {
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
  auto skipping =
      std::make_shared<ScriptedEngine>([](const std::string&, uint8_t) -> EngineOutcome {
        return fail(RecognitionError::not_target());
      });
  EXPECT_TRUE(std::holds_alternative<OutcomeSkipped>(recognize_image(request_for(skipping))));

  auto failing = std::make_shared<ScriptedEngine>([](const std::string&, uint8_t) -> EngineOutcome {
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

// Runs recognize_with_permit on a real runtime and waits for its outcome.
RecognitionOutcome recognize_on_pool(std::shared_ptr<RecognitionEngine> engine) {
  Runtime runtime;
  auto pool = PermitPool::create(runtime, 1);
  std::promise<RecognitionOutcome> promise;
  recognize_with_permit(
      request_for(std::move(engine)), pool,
      [&](RecognitionOutcome o) { promise.set_value(std::move(o)); },
      [&](std::string why) { promise.set_value(OutcomeFailed{"died: " + why}); });
  auto future = promise.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto outcome = future.get();
  EXPECT_EQ(pool->available(), 1u);
  return outcome;
}

TEST(RecognizeWithPermit, RetriesFailuresTwiceAndNeverRetriesASkip) {
  {
    int attempt = 0;
    auto engine =
        std::make_shared<ScriptedEngine>([&](const std::string&, uint8_t) -> EngineOutcome {
          ++attempt;
          return fail(RecognitionError::failed("attempt " + std::to_string(attempt)));
        });
    auto outcome = recognize_on_pool(engine);
    ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome));
    EXPECT_EQ(std::get<OutcomeFailed>(outcome).message, "attempt 3");
    EXPECT_EQ(engine->calls(), 3);
  }
  {
    int attempt = 0;
    auto engine =
        std::make_shared<ScriptedEngine>([&](const std::string&, uint8_t) -> EngineOutcome {
          if (++attempt == 1) return fail(RecognitionError::failed("transient"));
          return testing::passport("123456789", "CHEN, MEI", "1980/01/02", "F");
        });
    auto outcome = recognize_on_pool(engine);
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    EXPECT_EQ(engine->calls(), 2);
  }
  {
    auto engine =
        std::make_shared<ScriptedEngine>([](const std::string&, uint8_t) -> EngineOutcome {
          return fail(RecognitionError::not_target());
        });
    EXPECT_TRUE(std::holds_alternative<OutcomeSkipped>(recognize_on_pool(engine)));
    EXPECT_EQ(engine->calls(), 1);
  }
}

TEST(RecognizeWithPermit, AnEngineThatThrowsEndsThroughDiedAndReturnsThePermit) {
  auto engine = std::make_shared<ScriptedEngine>(
      [](const std::string&, uint8_t) -> EngineOutcome { throw std::runtime_error("kaput"); });
  auto outcome = recognize_on_pool(engine);
  ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome));
  EXPECT_EQ(std::get<OutcomeFailed>(outcome).message, "died: kaput");
}

}  // namespace
}  // namespace qjv
