// recognize_image with a scripted engine: the re-classification, the engine's errors, the review
// decisions on its row and the name re-reading step.
#include "recognition/recognize_image.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/project/store_test_support.hpp"
#include "core/recognition/scripted_engine.hpp"
#include "core/recognition/td3_support.hpp"
#include "image/image.hpp"
#include "recognition/result_mapping.hpp"

namespace qjv {
namespace {

using testing::ScriptedEngine;

// The `/nowhere` paths are plain strings for the tests whose engine is scripted and opens no
// image. Only the file name of `stored_image` comes back in the row, as `source_files` and the
// source column. `read_name_crop` stays unset, so these requests carry no system recogniser. The
// engine is a shared pointer, so a test can keep its own copy and ask it for `log()` or `calls()`
// afterwards.
RecognitionRequest request_for(std::shared_ptr<RecognitionEngine> engine) {
  RecognitionRequest r;
  r.engine = std::move(engine);
  r.prepared_path = "/nowhere/a1b2c3d4.pp.jpg";
  r.temporary_path = "/nowhere/a1b2c3d4.tmp.jpg";
  r.stored_image = "/nowhere/a1b2c3d4.jpg";
  return r;
}

// `mrz_lines` is left unset, so a case that needs a validation state puts `mrz_validated` straight
// into the fields, as if the engine had delivered it.
EngineResult with_fields(DocType type, std::unordered_map<std::string, std::string> fields) {
  EngineResult r;
  r.doc_type = type;
  r.fields = std::move(fields);
  return r;
}

// The form of the number decides: eight digits on a passport ask again as a permit, nine digits on
// a permit ask again as a passport. Blanks around a number are ignored, so " 12345678 " counts as
// eight digits. A passport whose `mrz_validated` is "true" or "manual" is left alone even with an
// eight-digit number, and so is one that has a nine-digit passport number beside the eight-digit
// id.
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
    // The first ask comes without a requested kind and gets the case's answer; a second ask names
    // a kind and gets a result holding only "second". That value in the row therefore proves the
    // second answer was used. The lambda refers to `c`, so the engine must not outlive this turn
    // of the loop.
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, std::optional<DocType> requested) -> EngineOutcome {
          if (!requested) return c.first;
          return with_fields(*requested, {{"chinese_name", "second"}});
        });
    auto outcome = recognize_image(request_for(engine));
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    const auto& row = std::get<ResultRow>(outcome);
    const auto log = engine->log();
    // Without a contradiction there must be exactly one call and no `field_corrected` key at all,
    // not merely an empty one.
    if (!c.asked_again_as) {
      EXPECT_EQ(log.size(), 1u);
      EXPECT_EQ(row.count("field_corrected"), 0u);
      continue;
    }
    // Fatal on purpose: `log[1]` below would read past the end if the second ask never happened.
    // The second member of a log entry is the kind that was requested.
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

// A second ask that fails must not cost the row already won. `not_target` on the first ask makes
// the whole outcome skipped, but on the second it only means that the first answer stands, mapped
// as a passport and without the correction mark.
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
    // Two calls show that the second ask really took place; without this check the test would also
    // pass if the engine were never asked again.
    EXPECT_EQ(engine->calls(), 2);
  }
}

// A `not_target` error ends as skipped, a failure as `OutcomeFailed` with the engine's text and
// nothing put around it.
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

  // The skipping engine is reused so that the two sources of an outcome can be told apart: had its
  // answer decided, the result would be `OutcomeSkipped`, so "invalid filename" shows that the
  // name check wins. A path ending in a slash has an empty file name.
  auto request = request_for(skipping);
  request.stored_image = "/nowhere/";
  outcome = recognize_image(request);
  ASSERT_TRUE(std::holds_alternative<OutcomeFailed>(outcome));
  EXPECT_EQ(std::get<OutcomeFailed>(outcome).message, "invalid filename");
  // The bytes FF and FE never occur in UTF-8, so this file name cannot be stored as text. It is
  // refused in the same way as an empty one.
  request.stored_image = "/nowhere/\xff\xfe.jpg";
  EXPECT_EQ(std::get<OutcomeFailed>(recognize_image(request)).message, "invalid filename");
}

// Each flag is compared with the exact string "1": a missing key, an empty value, "0" and a padded
// " 1" all count as not flagged. One set flag is enough, whatever the others say.
TEST(NeedsReview, OnlyAFlagOfExactlyOneCounts) {
  EXPECT_FALSE(needs_review({}));
  EXPECT_FALSE(
      needs_review({{"name_review", "0"}, {"field_review", ""}, {"doc_type_review", "0"}}));
  EXPECT_FALSE(needs_review({{"name_review", " 1"}}));
  EXPECT_TRUE(needs_review({{"doc_type_review", "1"}}));
  EXPECT_TRUE(needs_review({{"name_review", "1"}, {"field_review", "0"}}));
}

// A review flag wants a second opinion for every kind of document. Without a flag only
// passport-like rows do, unless `mrz_validated` is "true" or "manual". A passport number makes a
// row passport-like only when it is not empty, whereas the mere presence of `mrz_raw` is enough,
// even with an empty value.
TEST(WantsSecondOpinion, FlaggedRowsAndPassportsWithoutASoundMrz) {
  struct Case {
    const char* what;
    ResultRow row;
    bool wanted;
  } cases[] = {
      {"identity card, no flag", {{"chinese_name", "陳"}}, false},
      {"identity card with a flag", {{"field_review", "1"}}, true},
      {"passport number, no MRZ reading", {{"passport_number", "312345678"}}, true},
      {"empty passport number is not passport-like", {{"passport_number", ""}}, false},
      {"MRZ read but not parsed", {{"mrz_raw", "P<TWN|x"}, {"mrz_validated", "false"}}, true},
      {"validated MRZ", {{"passport_number", "312345678"}, {"mrz_validated", "true"}}, false},
      {"corroborated numbers",
       {{"passport_number", "312345678"}, {"mrz_validated", "manual"}},
       false},
      {"a flag outweighs a validated MRZ",
       {{"mrz_validated", "true"}, {"doc_type_review", "1"}},
       true},
      // The values are compared as stored: a padded one is not "true".
      {"padded validation", {{"mrz_validated", " true"}}, true},
      {"mrz_raw alone", {{"mrz_raw", ""}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wants_second_opinion(c.row), c.wanted) << c.what;
}

// The name step reads a crop of the prepared page: a real image in a scratch folder.
class NameRereading : public ::testing::Test {
 protected:
  // The page is a uniform grey, 700 rows by 1000 columns: the readings are scripted, so only its
  // being a decodable image to cut from matters. A failed write is fatal here, and GoogleTest then
  // skips the test body.
  void SetUp() override {
    page_ = dir_.path() / "p.pp.jpg";
    ASSERT_TRUE(write_jpeg(page_, cv::Mat(700, 1000, CV_8UC3, cv::Scalar(230, 230, 230)), 90).ok());
  }
  // Both paths name the one page on disk, while `stored_image` only lends its file name and is not
  // written by the fixture. An empty `system` stands for a machine without a system recogniser.
  RecognitionRequest request(std::shared_ptr<RecognitionEngine> engine, NameCropReader system) {
    RecognitionRequest r;
    r.engine = std::move(engine);
    r.prepared_path = page_.string();
    r.temporary_path = page_.string();
    r.stored_image = dir_.path() / "p.jpg";
    r.read_name_crop = std::move(system);
    return r;
  }
  // The crop lies beside the prepared page and takes its name from it: "p.pp.jpg" gives
  // "p.pp.name.jpg". The cases of one test share this path, so a crop left behind by one would
  // still be there for the next.
  std::filesystem::path crop() const { return dir_.path() / "p.pp.name.jpg"; }

  testing_support::ScratchDir dir_;
  std::filesystem::path page_;
};

// 淑子 has two characters beside the three syllables of HSIAO, SHU-TZU, so the name looks cut short
// and is worth another reading. The system recogniser goes first, and the engine's own reader is
// asked only if that reading fails or adds nothing. The cases that expect no reading still script
// one that would change the name, so an unwanted call shows in the name as well as in the counts.
TEST_F(NameRereading, SystemRecogniserFirstThenTheEnginesOwnReader) {
  struct Case {
    const char* what;
    const char* chinese;  // as the engine read it, beside HSIAO, SHU-TZU
    DocType type;
    Result<std::string> system;  // the system recogniser's reading
    bool has_own;                // the engine offers a reader of its own
    // Ignored when `has_own` is false. A reading may be plain lines or, as in the second case, a
    // JSON object with `chinese_name`.
    Result<std::string> own;
    int system_asked, own_asked;
    const char* name_after;
  } cases[] = {
      {"the system reading is taken", "淑子", DocType::Passport,
       Result<std::string>("姓名/Name\n蕭淑子\n"), true, Result<std::string>("-"), 1, 0, "蕭淑子"},
      {"a failed system reading falls back on the engine", "淑子", DocType::Passport,
       fail("no data"), true, Result<std::string>(R"({"chinese_name": "蕭淑子"})"), 1, 1, "蕭淑子"},
      {"neither reading adds characters", "淑子", DocType::Passport, Result<std::string>("HSIAO\n"),
       true, fail("API error: x"), 1, 1, "淑子"},
      {"a name that agrees is not read again", "蕭淑子", DocType::Passport,
       Result<std::string>("蕭淑子君"), true, Result<std::string>("蕭淑子君"), 0, 0, "蕭淑子"},
      {"permits are not read again", "淑子", DocType::Taibaozheng, Result<std::string>("蕭淑子"),
       true, Result<std::string>("蕭淑子"), 0, 0, "淑子"},
      // The text models offer no reader: the system recogniser alone reads their names again.
      {"an engine without a reader of its own", "淑子", DocType::Passport,
       Result<std::string>("蕭淑子"), false, Result<std::string>(""), 1, 0, "蕭淑子"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int system_asked = 0, own_asked = 0;
    bool crop_there = false;
    // Existence has to be noted during the call, since the crop is deleted before
    // `recognize_image` returns and could not be checked afterwards.
    auto own = [&](const std::filesystem::path& p) {
      ++own_asked;
      EXPECT_EQ(p, crop());
      crop_there = std::filesystem::exists(p);
      return c.own;
    };
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, std::optional<DocType>) -> EngineOutcome {
          EngineResult r;
          r.doc_type = c.type;
          r.fields = {{"chinese_name", c.chinese}, {"english_name", "HSIAO, SHU-TZU"}};
          return r;
        },
        c.has_own ? NameCropReader(own) : NameCropReader());
    auto system = [&](const std::filesystem::path& p) {
      ++system_asked;
      EXPECT_EQ(p, crop());
      return c.system;
    };
    ::testing::internal::CaptureStderr();
    // Standard error is captured around the call and its text dropped, so messages about the
    // scripted failures do not clutter the test output.
    const auto outcome = recognize_image(request(engine, system));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    EXPECT_EQ(std::get<ResultRow>(outcome).at("chinese_name"), c.name_after);
    EXPECT_EQ(system_asked, c.system_asked);
    EXPECT_EQ(own_asked, c.own_asked);
    // `crop_there` is set only by the engine's reader; in the other cases it keeps its initial
    // false and says nothing.
    if (own_asked) {
      EXPECT_TRUE(crop_there);
    }
    // The crop must be gone after each case, whether the reading was taken, refused, failed or
    // never asked for.
    EXPECT_FALSE(std::filesystem::exists(crop()));
  }
}

// The text models cannot spell 吳 蕭 鍾 瑋 傑...: a passport's or permit's name they left flagged,
// or missing beside the English name, is read again by the system recogniser, and a reading is
// taken only when it agrees with the English name (a run of a line's characters may be the name).
TEST_F(NameRereading, TextModelNamesAreReadAgainAndTakenWhenTheyAgree) {
  // The variants are copies taken after the names are set, so each differs from `taiwan` only in
  // the members assigned to it: `other` in its nationality, `chung` in its surname.
  test::Td3 taiwan;
  taiwan.surname = "HUNG";
  taiwan.given = "WEI HSIN";
  test::Td3 other = taiwan;
  other.nationality = "UTO";
  test::Td3 chung = taiwan;
  chung.surname = "CHUNG";
  const MrzLines twn{test::td3_line1(taiwan), test::td3_line2(taiwan)};
  const MrzLines uto{test::td3_line1(other), test::td3_line2(other)};
  const MrzLines twn_chung{test::td3_line1(chung), test::td3_line2(chung)};
  test::Td3 yan = taiwan;
  yan.surname = "YAN";
  yan.given = "ZHENGJING";
  const MrzLines twn_yan{test::td3_line1(yan), test::td3_line2(yan)};
  // In the first case 璋 does not spell WEI, so 洪璋欣 disagrees with HUNG, WEI HSIN; the line 洪瑋欣
  // agrees, replaces it and leaves no flag. In the second the recogniser repeats 璋, so the old
  // name stays with `name_review` "1". The foreign passport is offered a reading that would fit,
  // so zero calls there show that the nationality alone prevents the step.
  struct Case {
    const char* what;
    DocType type;
    std::optional<MrzLines> mrz;
    std::unordered_map<std::string, std::string> fields;
    const char* reading;
    int asked;
    const char* name_after;
    const char* review_after;
  } cases[] = {
      {"a misread character",
       DocType::Passport,
       twn,
       {{"chinese_name", "洪璋欣"}},
       "姓名/Name\nHUNG, WEI-HSIN\n洪瑋欣\n",
       1,
       "洪瑋欣",
       "<absent>"},
      {"a reading that disagrees too",
       DocType::Passport,
       twn,
       {{"chinese_name", "洪璋欣"}},
       "洪璋欣\n國籍\n",
       1,
       "洪璋欣",
       "1"},
      {"a name read beside its label",
       DocType::Passport,
       twn,
       {},
       "姓名洪瑋欣\n",
       1,
       "洪瑋欣",
       "<absent>"},
      {"a name that agrees",
       DocType::Passport,
       twn,
       {{"chinese_name", "洪瑋欣"}},
       "洪瑋欣",
       0,
       "洪瑋欣",
       "<absent>"},
      {"鐘 read for 鍾",
       DocType::Passport,
       twn_chung,
       {{"chinese_name", "鐘瑋欣"}},
       "鍾瑋欣",
       1,
       "鍾瑋欣",
       "<absent>"},
      {"a Japanese form, spelt as the English name has it",
       DocType::Passport,
       twn_yan,
       {{"chinese_name", "顔正靜"}},
       "顏正靜",
       1,
       "顏正靜",
       "<absent>"},
      {"another state's passport prints no name",
       DocType::Passport,
       uto,
       {},
       "洪瑋欣",
       0,
       "<absent>",
       "<absent>"},
      {"a permit",
       DocType::Taibaozheng,
       std::nullopt,
       {{"chinese_name", "洪玮"}, {"english_name", "HONG, WEIXIN"}, {"taibaozheng_number", "1"}},
       "洪玮欣",
       1,
       "洪玮欣",
       "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    // This engine is built without a reader of its own, and here the permit is read again, unlike
    // in the test above where the engine has one.
    auto engine = std::make_shared<ScriptedEngine>(
        [&](const std::string&, std::optional<DocType>) -> EngineOutcome {
          EngineResult r;
          r.doc_type = c.type;
          r.fields = c.fields;
          // The passport cases give no `english_name`; the mapping takes it from these lines, and
          // the Chinese name is then judged against it.
          r.mrz_lines = c.mrz;
          return r;
        });
    auto system = [&](const std::filesystem::path&) {
      ++asked;
      return Result<std::string>(c.reading);
    };
    const auto outcome = recognize_image(request(engine, system));
    ASSERT_TRUE(std::holds_alternative<ResultRow>(outcome));
    const auto& row = std::get<ResultRow>(outcome);
    // Tells a missing key from an empty value, which matters because an unflagged row has no
    // `name_review` at all.
    const auto get = [&](const char* key) {
      const auto it = row.find(key);
      return it == row.end() ? std::string("<absent>") : it->second;
    };
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(get("chinese_name"), c.name_after);
    EXPECT_EQ(get("name_review"), c.review_after);
    EXPECT_FALSE(std::filesystem::exists(crop()));
  }
}

// With no system recogniser the engine's reader is asked directly. If the crop cannot be cut, no
// reader is asked, and the row still comes back with the name as first read.
TEST_F(NameRereading, WithoutASystemRecogniserTheEngineReadsAndAFailedCropReadsNothing) {
  int own_asked = 0;
  auto engine = std::make_shared<ScriptedEngine>(
      [](const std::string&, std::optional<DocType>) -> EngineOutcome {
        EngineResult r;
        r.doc_type = DocType::Passport;
        r.fields = {{"chinese_name", "淑子"}, {"english_name", "HSIAO, SHU-TZU"}};
        return r;
      },
      [&](const std::filesystem::path&) {
        ++own_asked;
        return Result<std::string>("蕭淑子");
      });
  auto outcome = recognize_image(request(engine, {}));
  EXPECT_EQ(std::get<ResultRow>(outcome).at("chinese_name"), "蕭淑子");
  EXPECT_EQ(own_asked, 1);

  auto missing = request(engine, {});
  // Only the prepared page is missing. The scripted engine answers all the same, so the failure is
  // confined to the name step.
  missing.prepared_path = (dir_.path() / "gone.pp.jpg").string();
  ::testing::internal::CaptureStderr();
  outcome = recognize_image(missing);
  // Fetching the text also ends the capture, so it is done before the expectations.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::get<ResultRow>(outcome).at("chinese_name"), "淑子");
  // The counter runs on from the first half: still 1 means that the reader was not called for the
  // missing page.
  EXPECT_EQ(own_asked, 1);
  EXPECT_NE(err.find("name ROI crop error on " + missing.prepared_path), std::string::npos);
}

}  // namespace
}  // namespace qjv
