// The local model on the tiny random-weight models: loading, the chat prompt, the workers with
// their image cache, the sampler presets and the failure texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "desktop/test_app.hpp"
#include "desktop/vlm/tiny_vlm.hpp"
#include "qjv/image.hpp"
#include "vlm/inference.hpp"
#include "vlm/local_engine.hpp"
#include "vlm/vlm_engine.hpp"

namespace qjv {
namespace {

using testing::TempDir;
using testing::tiny_vlm_model;
using testing::tiny_vlm_projector;

// Long enough to show the cache and the presets at work, short enough for a fast test.
constexpr int kShortAnswer = 24;

// A failed load records a test failure with the error's own text and returns null, so callers
// assert the pointer before they use it. It uses EXPECT because gtest's ASSERT macros can only
// return from void functions.
std::shared_ptr<VlmEngine> load(const std::string& variant) {
  auto engine = create_vlm_engine(tiny_vlm_model(variant), tiny_vlm_projector(variant));
  EXPECT_TRUE(engine.ok()) << (engine.ok() ? "" : engine.error().display());
  return engine.ok() ? *engine : nullptr;
}

// The shade moves blue and red in opposite directions (OpenCV stores BGR): 40 gives (40, 200, 215)
// and 200 gives (200, 200, 55). Two shades thus make files of the same size in pixels but with
// different contents. A failed ASSERT here leaves only this helper, and the calling test goes on.
void write_page(const std::filesystem::path& p, int shade) {
  cv::Mat img(96, 128, CV_8UC3, cv::Scalar(shade, 200, 255 - shade));
  cv::rectangle(img, cv::Rect(10, 20, 60, 30), cv::Scalar(0, 0, 0), -1);
  ASSERT_TRUE(write_jpeg(p, img, 90).ok());
}

// Folds answer and error into one string, so that a test can compare or print an outcome without
// branching on it first.
std::string text_of(const InferenceAnswer& a) {
  return a.ok() ? *a : a.error().display();
}

// Changes one environment variable for the length of a scope; a null value removes it. The
// destructor restores the earlier state even when an ASSERT leaves the test early.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv or unsetenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    // An empty optional means the variable did not exist before, which is different from existing
    // with an empty value, so it is removed again.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object. The callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InferenceError, DisplayTexts) {
  EXPECT_EQ(InferenceError::io("Broken pipe").display(), "IO error: Broken pipe");
  EXPECT_EQ(InferenceError::no_response().display(), "No response content");
  EXPECT_EQ(InferenceError::api("context full").display(), "API error: context full");
  // The system's wording for the error code differs between platforms, so the expected text is
  // built from the code itself.
  const std::error_code ec(ENOENT, std::generic_category());
  EXPECT_EQ(InferenceError::io(ec).display(), "IO error: " + ec.message());
}

TEST(VlmEngine, LoadsModelAndProjector) {
  // Asking for the backend twice must hand out the same object, which the pointer comparison
  // shows.
  auto first = init_llm_backend();
  auto second = init_llm_backend();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());

  auto chat = load("chat");
  ASSERT_TRUE(chat);
  ASSERT_TRUE(chat->chat_template.has_value());
  EXPECT_NE(chat->chat_template->find("<|im_start|>"), std::string::npos);
  // This variant carries no chat template. Loading must still succeed and leave the template
  // empty, which is the case that build_chat_prompt handles with a bare prompt.
  auto plain = load("plain");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->chat_template.has_value());
}

TEST(VlmEngine, LoadErrors) {
  TempDir dir;
  const auto damaged = dir.path() / "damaged.gguf";
  // The file starts with the GGUF magic but has no valid header after it, so it exists and still
  // cannot be loaded. The temporary stream closes at the end of the statement, so the bytes are on
  // disk before the first load.
  std::ofstream(damaged) << "GGUF but not really";
  // Each case spoils just one of the two files, so the start of the error tells which loading
  // stage refused.
  struct Case {
    std::filesystem::path model, projector;
    std::string error_start;
  } cases[] = {
      {dir.path() / "absent.gguf", tiny_vlm_projector("chat"), "API error: model load: "},
      {damaged, tiny_vlm_projector("chat"), "API error: model load: "},
      {tiny_vlm_model("chat"), dir.path() / "absent.gguf", "API error: mmproj init: "},
      {tiny_vlm_model("chat"), damaged, "API error: mmproj init: "},
  };
  for (const auto& c : cases) {
    auto engine = create_vlm_engine(c.model, c.projector);
    ASSERT_FALSE(engine.ok()) << c.model << " " << c.projector;
    // rfind with position 0 can only match at the very start, so this is a prefix test that leaves
    // the rest of the message open.
    EXPECT_EQ(engine.error().display().rfind(c.error_start, 0), 0u) << engine.error().display();
  }
}

TEST(VlmEngine, LoadLocalEngineRefusesQuietly) {
  // The capture spans both calls: a refusal must come back as an error value and print nothing to
  // stderr.
  TempDir models;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_local_engine(models.path(), "ppocr-v6").ok());
  EXPECT_FALSE(load_local_engine(models.path(), "qwen3-vl-2b-q8").ok());  // not downloaded
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ChatPrompt, SplitAtTheMarker) {
  auto plain = build_chat_prompt(std::nullopt, "<__media__>", "Read it.");
  ASSERT_TRUE(plain.ok());
  // Without a template nothing stands before the image marker, and the question follows it after a
  // line break.
  EXPECT_EQ(plain->prefix, "");
  EXPECT_EQ(plain->suffix, "\nRead it.");

  auto chat = load("chat");
  ASSERT_TRUE(chat);
  auto templated = build_chat_prompt(chat->chat_template, "<__media__>", "Read it.");
  ASSERT_TRUE(templated.ok()) << templated.error();
  // With the template, the opening of the user turn falls before the marker. The rest closes that
  // turn and opens the assistant's, so that generation continues as the answer.
  EXPECT_EQ(templated->prefix, "<|im_start|>user\n");
  EXPECT_EQ(templated->suffix, "\nRead it.<|im_end|>\n<|im_start|>assistant\n");
  // Long enough that the first rendering buffer is too small.
  const std::string long_prompt(5000, 'x');
  auto grown = build_chat_prompt(chat->chat_template, "<__media__>", long_prompt);
  ASSERT_TRUE(grown.ok());
  EXPECT_EQ(grown->suffix, "\n" + long_prompt + "<|im_end|>\n<|im_start|>assistant\n");
}

TEST(Utf8Decoder, HoldsBackIncompleteSequences) {
  // Each inner string is one call of feed. The literals are split before "b" because b is a hex
  // digit and would otherwise be taken into the escape in front of it.
  struct Case {
    std::vector<std::string> pieces;
    std::string expected;
  } cases[] = {
      {{"\xE4\xB8", "\xAD", "\xE6\x96\x87"}, "中文"},
      {{"a\xF0\x9F", "\x98",
        "\x80"
        "b"},
       "a\xF0\x9F\x98\x80"
       "b"},
      {{"\xFF", "x"}, "\xEF\xBF\xBDx"},
      {{"\xE4\xB8x"}, "\xEF\xBF\xBDx"},                            // cut short by an ASCII byte
      {{"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: invalid
      {{"ok\xE4"}, "ok"},  // still incomplete when generation ends: dropped
  };
  for (const auto& c : cases) {
    // The decoder carries unfinished bytes from one call to the next, so each case needs a new
    // one.
    Utf8Decoder d;
    std::string out;
    for (const auto& p : c.pieces)
      out += d.feed(p);
    EXPECT_EQ(out, c.expected);
  }
}

// The steps build on each other: one engine serves them all and its evaluation counter only adds
// up, so a step moved or added changes the later expected counts.
TEST(InferenceWorkers, ImageCacheAndAnswers) {
  TempDir dir;
  const auto page = (dir.path() / "a.pp.jpg").string();
  write_page(page, 40);
  auto engine = load("chat");
  ASSERT_TRUE(engine);
  auto client = spawn_inference_workers({engine}, kShortAnswer);

  const auto first = ask_inference_worker(client, page, "Which document is this?");
  ASSERT_TRUE(first.ok()) << text_of(first);
  EXPECT_EQ(engine->image_evaluations, 1u);
  // Same unchanged image: no second evaluation, and the same answer (the context was cut back
  // to the image after the first question).
  EXPECT_EQ(text_of(ask_inference_worker(client, page, "Which document is this?")), *first);
  EXPECT_EQ(engine->image_evaluations, 1u);

  // A question too long for the context fails clearly and leaves the cached image usable.
  const auto too_long = ask_inference_worker(client, page, std::string(5000, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(text_of(too_long).find("leave no room for an answer in the 4096-token context"),
            std::string::npos)
      << text_of(too_long);
  // Equality with the first answer is the whole check. The weights are random, so the text has no
  // meaning that could be tested.
  EXPECT_EQ(text_of(ask_inference_worker(client, page, "Which document is this?")), *first);
  EXPECT_EQ(engine->image_evaluations, 1u);

  // The file rewritten under the same name: evaluated again.
  write_page(page, 200);
  // The answer is not compared with the first one here, because the page now has other contents.
  ASSERT_TRUE(ask_inference_worker(client, page, "Which document is this?").ok());
  EXPECT_EQ(engine->image_evaluations, 2u);

  const auto missing = ask_inference_worker(client, (dir.path() / "gone.jpg").string(), "Read.");
  EXPECT_EQ(text_of(missing).rfind("API error: image load: ", 0), 0u) << text_of(missing);
  // A missing file has no key: asked again, it is tried again.
  EXPECT_FALSE(ask_inference_worker(client, (dir.path() / "gone.jpg").string(), "Read.").ok());
  // The two failed loads never reached the model, so the counter stays at 2.
  EXPECT_EQ(engine->image_evaluations, 2u);
}

TEST(InferenceWorkers, PlainModelAndLimits) {
  TempDir dir;
  const auto page = (dir.path() / "b.pp.jpg").string();
  write_page(page, 90);
  auto engine = load("plain");
  ASSERT_TRUE(engine);
  // The low token limit makes the answer short enough to bound by its bytes: 3 tokens of at most 2
  // bytes give at most 6.
  auto client = spawn_inference_workers({engine}, 3);
  const auto answer = ask_inference_worker(client, page, "Read.");
  ASSERT_TRUE(answer.ok()) << text_of(answer);
  // Three tokens of at most two bytes each (the tiny vocabulary's longest pieces).
  EXPECT_LE(answer->size(), 6u);
}

TEST(InferenceWorkers, SamplerPresets) {
  TempDir dir;
  const auto page = (dir.path() / "c.pp.jpg").string();
  write_page(page, 120);
  auto engine = load("chat");
  ASSERT_TRUE(engine);
  auto client = spawn_inference_workers({engine}, kShortAnswer);
  const auto ask = [&] { return text_of(ask_inference_worker(client, page, "Read.")); };
  std::string by_default, unknown, baseline;
  {
    // Removed explicitly, so that a value set in the surrounding shell cannot change what counts
    // as the default.
    ScopedEnv env("QJV_SAMPLER", nullptr);
    by_default = ask();
  }
  {
    // A name that is no preset must give the same answer as no setting at all.
    ScopedEnv env("QJV_SAMPLER", "pen14");
    unknown = ask();
  }
  EXPECT_EQ(unknown, by_default);
  for (const char* preset : {"pen13", "pen12", "pen11", "baseline", "dry_soft"}) {
    // The variable changes while the same workers keep running. The presets must produce an
    // answer, but the texts are not compared with each other.
    ScopedEnv env("QJV_SAMPLER", preset);
    const auto a = ask_inference_worker(client, page, "Read.");
    EXPECT_TRUE(a.ok()) << preset << ": " << text_of(a);
  }
}

TEST(InferenceWorkers, NoAnswerAndStoppedWorkers) {
  TempDir dir;
  const auto page = (dir.path() / "d.pp.jpg").string();
  write_page(page, 10);
  auto engine = load("silent");
  ASSERT_TRUE(engine);
  {
    auto client = spawn_inference_workers({engine}, kShortAnswer);
    const auto a = ask_inference_worker(client, page, "Read.");
    ASSERT_FALSE(a.ok());
    // The silent model generates no text, which must come back as its own error kind and not as a
    // successful empty answer.
    EXPECT_EQ(a.error().kind, InferenceError::Kind::NoResponse);
  }
  // With no engine in the list there is nobody to take the question, so the caller must get an
  // error and not wait forever.
  EXPECT_EQ(text_of(ask_inference_worker(spawn_inference_workers({}), page, "Read.")),
            "API error: local inference worker stopped");
}

}  // namespace
}  // namespace qjv
