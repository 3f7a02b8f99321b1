// The local model's recognition flows over a scripted model: the choice of document kind, the
// answer forms, the MRZ read on two images, and the name re-reading of a run with it.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <fmt/format.h>

#include "core/recognition/td3_support.hpp"
#include "desktop/test_app.hpp"
#include "qjv/image.hpp"
#include "qjv/recognition.hpp"
#include "vlm/prompts.hpp"
#include "vlm/qwen_engine.hpp"

namespace qjv {
namespace {

using testing::TempDir;

// One value for each prompt that a test can meet, so scripts and expectations can name a question
// without its text.
enum class Q { Detect, Passport, Mrz, Name, Permit };

// Matches the whole prompt text. A prompt that equals none of the five records a failure and still
// returns Permit, since a value is needed to go on.
Q kind_of(const std::string& prompt) {
  const auto& p = prompts();
  if (prompt == p.detect) return Q::Detect;
  if (prompt == p.passport) return Q::Passport;
  if (prompt == p.mrz) return Q::Mrz;
  if (prompt == p.name) return Q::Name;
  EXPECT_EQ(prompt, p.taibaozheng);
  return Q::Permit;
}

// A model that answers from a script and records the questions.
struct ScriptedModel {
  std::function<InferenceAnswer(Q, const std::string& image)> reply;
  std::vector<std::pair<Q, std::string>> asked;

  InferenceAsk ask() {
    // The lambda keeps a pointer to this object, so the model must outlive the engine built from
    // it and must not be moved. The tests declare the model before the engine for that reason.
    return [this](const std::string& image, const std::string& prompt) {
      // Recorded before the reply is made, so questions that end in an error are in the list too.
      asked.emplace_back(kind_of(prompt), image);
      return reply(asked.back().first, image);
    };
  }
};

// The plain string converts to a successful answer.
InferenceAnswer say(std::string text) {
  return text;
}
// Makes a failed question. The text shows up later behind "API error: ", as in "API error: busy".
InferenceAnswer broken(std::string text) {
  return fail(InferenceError::api(std::move(text)));
}

// The keys are those the prompt asks for, not those of the result: date_of_issue, for example,
// comes out as passport_issue_date.
const char* kPassportJson =
    R"({"chinese_name": "陳美玲", "english_name": "CHEN, MEI-LING", "sex": "F",
        "date_of_birth": "1980/01/02", "id_number": "A123456789", "passport_number": "312345678",
        "date_of_issue": "2020/03/03", "date_of_expiry": "2030/03/03", "place_of_birth": "TAIWAN",
        "nationality": "REPUBLIC OF CHINA"})";

std::string mrz_json(const std::string& l1, const std::string& l2) {
  // Doubled braces are fmt's way to write a literal brace, so the output is a plain JSON object
  // with two keys.
  return fmt::format(R"({{"mrz_line1": "{}", "mrz_line2": "{}"}})", l1, l2);
}

TEST(QwenEngine, ChoosesTheKind) {
  // The first two rows fix the threshold: a passport hint at 0.3 goes straight to the passport
  // question, while 0.29 asks for the kind first. A requested kind beats even a hint scored 1.0.
  // The detection answer is matched without regard to case, and where both kinds are named, as in
  // "It is a PASSPORT, not a TaiBaoZheng", passport wins.
  struct Case {
    DocumentClass hint;
    float score;
    std::optional<DocType> requested;
    std::string detect_answer;  // empty: a failed detection question
    Q first_question;
    std::optional<DocType> type;  // nullopt: refused as not a target
    std::string error;            // for a failure
  } cases[] = {
      {DocumentClass::TaiwanPassport, 0.3f, std::nullopt, "-", Q::Passport, DocType::Passport, ""},
      {DocumentClass::TaiwanPassport, 0.29f, std::nullopt, "passport", Q::Detect, DocType::Passport,
       ""},
      {DocumentClass::TaibaoZheng, 0.3f, std::nullopt, "-", Q::Permit, DocType::Taibaozheng, ""},
      {DocumentClass::Unknown, 0.9f, std::nullopt, "It is a PASSPORT, not a TaiBaoZheng", Q::Detect,
       DocType::Passport, ""},
      {DocumentClass::Unknown, 0.9f, std::nullopt, "taibaozheng", Q::Detect, DocType::Taibaozheng,
       ""},
      {DocumentClass::Unknown, 0.9f, std::nullopt, "ID_CARD", Q::Detect, std::nullopt, ""},
      {DocumentClass::Unknown, 0.9f, std::nullopt, "a receipt", Q::Detect, std::nullopt, ""},
      {DocumentClass::Unknown, 0.9f, std::nullopt, "", Q::Detect, std::nullopt,
       "recognition failed: detect: API error: worker gone"},
      {DocumentClass::TaiwanPassport, 1.0f, DocType::Taibaozheng, "-", Q::Permit,
       DocType::Taibaozheng, ""},
      {DocumentClass::Unknown, 0.0f, DocType::Passport, "-", Q::Passport, DocType::Passport, ""},
  };
  for (const auto& c : cases) {
    ScriptedModel model;
    model.reply = [&](Q q, const std::string&) {
      // Rows that should skip detection hold "-", which names no kind, so an unexpected detection
      // question could not lead to the right result.
      if (q == Q::Detect)
        return c.detect_answer.empty() ? broken("worker gone") : say(c.detect_answer);
      // An answer without JSON leaves the MRZ unread, which must not fail the passport.
      if (q == Q::Mrz) return say("no");
      return say(q == Q::Passport ? kPassportJson : "{}");
    };
    QwenEngine engine(model.ask());
    // Neither path exists. The script answers by question alone, so no image has to be written for
    // this test.
    const auto out =
        engine.recognize("/none/p.pp.jpg", "/none/p.tmp.jpg", c.hint, c.requested, c.score);
    // Stops the test when nothing was asked, because front() on an empty list is undefined.
    ASSERT_FALSE(model.asked.empty()) << c.detect_answer;
    EXPECT_EQ(model.asked.front().first, c.first_question) << c.detect_answer;
    if (c.type) {
      ASSERT_TRUE(out.ok()) << out.error().display();
      EXPECT_EQ(out->doc_type, *c.type);
    } else {
      ASSERT_FALSE(out.ok());
      // An empty error text marks a plain refusal, where only the kind is checked. The failed
      // detection question is a different outcome, with a message that names the step.
      if (c.error.empty())
        EXPECT_EQ(out.error().kind, RecognitionError::Kind::NotTarget) << c.detect_answer;
      else
        EXPECT_EQ(out.error().display(), c.error);
    }
  }

  // These requested kinds are refused before the model is asked anything, even though the hint is
  // certain and the model would say passport.
  for (DocType refused : {DocType::IdCard, DocType::Unrecognized}) {
    ScriptedModel model;
    model.reply = [](Q, const std::string&) { return say("passport"); };
    QwenEngine engine(model.ask());
    const auto out = engine.recognize("a", "b", DocumentClass::TaiwanPassport, refused, 1.0f);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, RecognitionError::Kind::NotTarget);
    EXPECT_TRUE(model.asked.empty());
  }
}

TEST(QwenEngine, PassportAnswersAndMrzOnTwoImages) {
  const test::Td3 td3;
  const std::string l1 = test::td3_line1(td3), l2 = test::td3_line2(td3);
  // A second line of a passport MRZ has 44 characters, so 30 of them can never parse as a complete
  // one.
  const std::string short2 = l2.substr(0, 30);
  struct Case {
    std::string passport_answer;
    std::vector<std::string> mrz_answers;  // per image asked; "!" = failed question
    size_t mrz_questions;
    std::optional<MrzLines> mrz;
  } cases[] = {
      // Fenced JSON; a good reading on the prepared image ends the MRZ questions.
      {std::string("```json\n") + kPassportJson + "\n```", {mrz_json(l1, l2)}, 1, MrzLines{l1, l2}},
      // Text around the object; a reading that does not parse is held when the source image
      // answers without JSON. Line 1 is padded to 44, line 2 kept as read.
      {std::string("Here: ") + kPassportJson + " Done.",
       {mrz_json("P<TWNCHEN", short2), "none"},
       2,
       MrzLines{"P<TWNCHEN" + std::string(35, '<'), short2}},
      // A bad reading is replaced by a good one from the source image.
      {kPassportJson, {mrz_json("P<TWNCHEN", short2), mrz_json(l1, l2)}, 2, MrzLines{l1, l2}},
      // Failed questions on both: no MRZ.
      {kPassportJson, {"!", "!"}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedModel model;
    size_t mrz_asked = 0;
    // After the passport question only MRZ questions are expected here, so each later call takes
    // the next scripted answer. One question too many makes at() throw, which fails the test.
    model.reply = [&](Q q, const std::string&) {
      if (q == Q::Passport) return say(c.passport_answer);
      const std::string& a = c.mrz_answers.at(mrz_asked++);
      return a == "!" ? broken("busy") : say(a);
    };
    QwenEngine engine(model.ask());
    ::testing::internal::CaptureStderr();
    const auto out = engine.recognize("/x/p.pp.jpg", "/x/p.tmp.jpg", DocumentClass::TaiwanPassport,
                                      std::nullopt, 0.9f);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(mrz_asked, c.mrz_questions);
    // Compares the optionals as a whole, so "no MRZ" must match as exactly as the two lines do. In
    // the padded case the first line has 9 characters read plus 35 fillers, which makes 44.
    EXPECT_EQ(out->mrz_lines, c.mrz) << c.passport_answer;
    EXPECT_EQ(out->fields.at("passport_issue_date"), "2020/03/03");
    EXPECT_EQ(out->fields.at("passport_expiry_date"), "2030/03/03");
    EXPECT_EQ(out->fields.at("chinese_name"), "陳美玲");
    // The row id differs from run to run, so only its form is checked: eight lowercase hex digits.
    EXPECT_TRUE(std::regex_match(out->fields.at("row_id"), std::regex("[0-9a-f]{8}")));
    // Failed MRZ questions are reported in the log but leave the passport fields intact. The first
    // message names the image that was asked, the closing one the prepared image.
    if (!c.mrz) {
      EXPECT_NE(err.find("MRZ OCR error on /x/p.tmp.jpg: API error: busy"), std::string::npos);
      EXPECT_NE(err.find("MRZ unreadable on both preprocessed and raw images for /x/p.pp.jpg"),
                std::string::npos);
    }
    // Entry 0 is the passport question. The MRZ is then asked on the prepared image first and on
    // the source image second.
    if (mrz_asked == 2) {
      EXPECT_EQ(model.asked[1].second, "/x/p.pp.jpg");
      EXPECT_EQ(model.asked[2].second, "/x/p.tmp.jpg");
    }
  }
}

TEST(QwenEngine, AnswerFormsAndFailures) {
  struct Case {
    DocType type;
    // Values of the wrong type, such as a number for sex, are left out and the others kept. Valid
    // JSON that is no object, such as "[1, 2]", succeeds with no fields, while text without usable
    // JSON is a failure.
    InferenceAnswer answer;
    std::string error;  // empty: success
    std::map<std::string, std::string> expected;
  } cases[] = {
      {DocType::Passport,
       say(R"({"sex": 1, "english_name": "CHEN, MEI-LING"})"),
       "",
       {{"english_name", "CHEN, MEI-LING"}}},
      {DocType::Passport, say("[1, 2]"), "", {}},
      {DocType::Passport,
       broken("worker stopped"),
       "recognition failed: passport: API error: worker stopped",
       {}},
      {DocType::Passport, say("no idea"), "recognition failed: passport json: ", {}},
      {DocType::Taibaozheng,
       say(R"(Card: {"permit_number": "12345678", "valid_from": "2020/01/01",
          "valid_until": "2030/01/01", "issue_count": "01", "issuing_place": "公安部出入境管理局",
          "chinese_name": 5} end)"),
       "",
       {{"taibaozheng_number", "12345678"},
        {"taibaozheng_valid_from", "2020/01/01"},
        {"taibaozheng_valid_until", "2030/01/01"},
        {"taibaozheng_issue_count", "01"},
        {"taibaozheng_issuing_place", "公安部出入境管理局"}}},
      {DocType::Taibaozheng, say("\"a string\""), "", {}},
      {DocType::Taibaozheng, broken("x"), "recognition failed: taibaozheng: API error: x", {}},
      {DocType::Taibaozheng, say("{"), "recognition failed: taibaozheng json: ", {}},
  };
  for (const auto& c : cases) {
    ScriptedModel model;
    // The passport cases also ask for the MRZ. A fixed answer without JSON keeps that question
    // from affecting the fields compared below.
    model.reply = [&](Q q, const std::string&) { return q == Q::Mrz ? say("none") : c.answer; };
    QwenEngine engine(model.ask());
    ::testing::internal::CaptureStderr();
    // The kind is requested directly, so no detection question comes before the scripted answer.
    const auto out =
        engine.recognize("/x/p.pp.jpg", "/x/p.tmp.jpg", DocumentClass::Unknown, c.type, 0.0f);
    ::testing::internal::GetCapturedStderr();
    if (!c.error.empty()) {
      ASSERT_FALSE(out.ok());
      // Compared by its start only, because the JSON failures go on with the parser's own message.
      EXPECT_EQ(out.error().display().rfind(c.error, 0), 0u) << out.error().display();
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error().display();
    // A copy, since entries are removed from it. The brackets add an empty string for a missing
    // row id, which then fails the length check.
    auto fields = out->fields;
    EXPECT_EQ(fields["row_id"].size(), 8u);
    fields.erase("row_id");
    // Erasing a key that is absent does nothing, so this works for rows with and without the
    // entry.
    fields.erase("name_review");
    const std::map<std::string, std::string> got(fields.begin(), fields.end());
    // The whole map is compared, so a field too many fails just as a missing one does.
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(c.type == DocType::Taibaozheng && out->mrz_lines.has_value());
  }
}

TEST(QwenEngine, ReReadsADisagreeingName) {
  TempDir dir;
  const auto page = dir.path() / "p.pp.jpg";
  // A real image is needed because the name crop is cut out of it. The page is plain grey, so
  // every name in this test comes from the scripts.
  ASSERT_TRUE(write_jpeg(page, cv::Mat(700, 1000, CV_8UC3, cv::Scalar(230, 230, 230)), 90).ok());
  // The crop is written beside the page, with "name" put before the extension: p.pp.jpg gives
  // p.pp.name.jpg.
  const auto crop = dir.path() / "p.pp.name.jpg";
  // The Chinese name has two characters while the romanised one has three syllables, HSIAO, SHU
  // and TZU. That disagreement is what starts the second reading.
  const std::string answer = R"({"chinese_name": "淑子", "english_name": "HSIAO, SHU-TZU"})";

  struct Case {
    // The text recogniser comes first, and the model is asked only when that gives no Chinese
    // name, through an error or through Latin text alone. If both fail, as in the last case, the
    // first reading stays.
    Result<std::string> recogniser;
    InferenceAnswer model_name;
    bool model_asked;
    std::string name;
  } cases[] = {
      {Result<std::string>("姓名/Name\n蕭淑子\n"), say("-"), false, "蕭淑子"},
      {fail("text recogniser: no data"), say(R"({"chinese_name": "蕭淑子"})"), true, "蕭淑子"},
      {Result<std::string>("HSIAO\n"), broken("x"), true, "淑子"},
  };
  for (const auto& c : cases) {
    ScriptedModel model;
    bool crop_existed_when_asked = false;
    model.reply = [&](Q q, const std::string& image) {
      if (q == Q::Passport) return say(answer);
      if (q == Q::Name) {
        EXPECT_EQ(image, crop.string());
        // Noted at the moment of the question, because the crop is gone again once recognition has
        // returned.
        crop_existed_when_asked = std::filesystem::exists(crop);
        return c.model_name;
      }
      return say("none");
    };
    RecognitionRequest request;
    request.engine = std::make_shared<QwenEngine>(model.ask());
    request.prepared_path = request.temporary_path = page.string();
    request.class_hint = DocumentClass::TaiwanPassport;
    request.class_score = 1.0f;
    request.stored_image = dir.path() / "p.jpg";
    request.read_name_crop = [&](const std::filesystem::path& p) {
      EXPECT_EQ(p, crop);
      return c.recogniser;
    };
    ::testing::internal::CaptureStderr();
    const auto out = recognize_image(request);
    ::testing::internal::GetCapturedStderr();
    // A failed second reading must still end in a row; it may cost the correction but not the
    // page.
    ASSERT_TRUE(std::holds_alternative<ResultRow>(out));
    EXPECT_EQ(std::get<ResultRow>(out).at("chinese_name"), c.name);
    // The name question comes last when it is asked. Otherwise the last entry is one of the
    // earlier questions.
    EXPECT_EQ(model.asked.back().first == Q::Name, c.model_asked);
    if (c.model_asked) {
      EXPECT_TRUE(crop_existed_when_asked);
    }
    // The crop must be removed on every path: name found by the recogniser, found by the model, or
    // found by neither.
    EXPECT_FALSE(std::filesystem::exists(crop));
  }
}

TEST(Prompts, NameTheirAnswerKeys) {
  const auto& p = prompts();
  for (const char* key : {"passport", "taibaozheng", "id_card"})
    EXPECT_NE(p.detect.find(key), std::string::npos) << key;
  // The keys are looked for with their quotes, so a word such as sex in running text does not
  // count. An answer key missing from its prompt would leave the matching field empty without any
  // error.
  for (const char* key :
       {"chinese_name", "english_name", "sex", "date_of_birth", "id_number", "passport_number",
        "date_of_issue", "date_of_expiry", "place_of_birth", "nationality"})
    EXPECT_NE(p.passport.find(fmt::format("\"{}\"", key)), std::string::npos) << key;
  for (const char* key : {"chinese_name", "english_name", "sex", "date_of_birth", "permit_number",
                          "valid_from", "valid_until", "issue_count", "issuing_place"})
    EXPECT_NE(p.taibaozheng.find(fmt::format("\"{}\"", key)), std::string::npos) << key;
  EXPECT_NE(p.mrz.find("\"mrz_line1\""), std::string::npos);
  EXPECT_NE(p.mrz.find("\"mrz_line2\""), std::string::npos);
  EXPECT_NE(p.name.find("\"chinese_name\""), std::string::npos);
  // The stored form is not the text.
  EXPECT_EQ(std::string(prompt_data::MRZ_PROMPT.begin(), prompt_data::MRZ_PROMPT.end()).find("mrz"),
            std::string::npos);
  // Each byte is a wanted byte XORed with a constant, here for 0xFF and k. 0xFF cannot occur in
  // UTF-8, so it must come out as the replacement character, and the k after it must survive.
  const std::vector<std::uint8_t> bad = {0xde ^ 0xff, 0xa6 ^ 'k'};
  EXPECT_EQ(unscramble_text(bad), "\xEF\xBF\xBDk");
}

}  // namespace
}  // namespace qjv
