/*
 * Checks how the text models are found and loaded: which folder and runtime library the settings
 * lead to, what a successful load holds, and the messages a failed one gives. The tests that call
 * load_ppocr_engine build a throwaway folder, spoil or leave out one part, and compare the error
 * text. with_library points the settings at a chosen runtime, so the folder need not hold one. The
 * thread-count test also opens a real session and counts this process's threads, so it needs
 * Linux's /proc.
 */
#include "engine/ppocr/model_loading.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/engine/ppocr/ppocr_test_support.hpp"
#include "engine/ppocr/ort_runtime.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::tiny_models_dir;

// Replaces a file that is already there, so a laid-out model or dictionary can be overwritten in
// place. The temporary stream closes at the end of the statement, so the text is on disk before
// the loader opens it.
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A text-model folder from the tiny models; `skip` leaves one file out.
void lay_out_folder(const fs::path& dir, const std::string& skip = "",
                    const std::string& det = "det_blue.onnx") {
  const std::pair<std::string, fs::path> files[] = {
      {"det.onnx", tiny_models_dir() / det},
      {"rec.onnx", tiny_models_dir() / "rec_green.onnx"},
      {"dict.json", tiny_models_dir() / "tiny_dict.json"}};
  // copy_file throws when the target exists, so `dir` must not hold these names yet; each caller
  // passes a new TempDir.
  for (const auto& [name, src] : files) {
    if (name != skip) fs::copy_file(src, dir / name);
  }
}

TextModelSettings with_library(const fs::path& lib) {
  TextModelSettings s;
  s.ort_dylib_path = lib.string();
  return s;
}

TEST(TextModelLoading, FolderComesFromTheSettingOrTheResources) {
  TextModelSettings s;
  Result<fs::path> resources = fs::path("/opt/qjv/share/qjv");
  EXPECT_EQ(*text_model_folder(s, resources), fs::path("/opt/qjv/share/qjv/ppocr"));
  s.ppocr_dir = "/models/here";
  EXPECT_EQ(*text_model_folder(s, resources), fs::path("/models/here"));
  // With a folder set, a failed resource lookup must not matter. Once the setting is cleared, the
  // same failure comes out, its cause appended to the message.
  Result<fs::path> lost = fail("no executable path");
  EXPECT_EQ(*text_model_folder(s, lost), fs::path("/models/here"));
  s.ppocr_dir.reset();
  auto err = text_model_folder(s, lost);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "無法定位資源目錄：no executable path");
}

TEST(TextModelLoading, RuntimeLibraryChoice) {
  TempDir tmp;
  const fs::path folder = tmp.path / "ppocr", other = tmp.path / "other.so";
  fs::create_directory(folder);
  write(other, "x");
  const fs::path shipped = folder / "libonnxruntime.so";
  const std::string missing = (tmp.path / "nowhere.so").string();

  // `ort` goes to ort_dylib_path and `dylib` to ppocr_dylib; `shipped` tells whether the model
  // folder holds its own library. An empty `want` means that no library is found.
  struct Case {
    std::optional<std::string> ort, dylib;
    bool shipped;
    std::optional<fs::path> want;
  };
  // An existing ort_dylib_path wins, and ppocr_dylib counts when the first is unset. An empty
  // string is a set value that names no file, so it leads to the shipped library like an unset
  // one.
  const Case cases[] = {
      {other.string(), std::nullopt, true, other},
      {std::nullopt, other.string(), true, other},
      {missing, other.string(), true, shipped},  // set but missing: the shipped one, not dylib
      {std::string(), std::nullopt, true, shipped},
      {std::nullopt, std::nullopt, true, shipped},
      {std::nullopt, missing, false, std::nullopt},
      {std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // All cases share one folder: without this, a row with `shipped` false would find the library
    // written for the row before it.
    fs::remove(shipped, ec);
    if (c.shipped) write(shipped, "x");
    TextModelSettings s;
    s.ort_dylib_path = c.ort;
    s.ppocr_dylib = c.dylib;
    EXPECT_EQ(ort_library_path(s, folder), c.want)
        << c.ort.value_or("(unset)") << " / " << c.dylib.value_or("(unset)");
  }
}

TEST(TextModelLoading, MissingFilesAreNamedInOrder) {
  // The runtime is a real one, so the missing model file is what the load reports.
  const auto settings = with_library(testing::ort_library());
  struct Case {
    std::vector<std::string> present;
    const char* first_missing;
  };
  for (const Case& c :
       {Case{{}, "det.onnx"}, Case{{"det.onnx"}, "rec.onnx"},
        Case{{"det.onnx", "rec.onnx"}, "dict.json"}, Case{{"rec.onnx", "dict.json"}, "det.onnx"}}) {
    TempDir tmp;
    // The files present are placeholders, not models. The error must still name the absent file,
    // so presence is checked before any content is parsed.
    for (const auto& f : c.present)
      write(tmp.path / f, "x");
    auto r = load_ppocr_engine(tmp.path, settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "PP-OCRv6 資產缺失：找不到 " + (tmp.path / c.first_missing).string() +
                             "（OCR 模型未隨應用程式打包）。請重新安裝完整版本。");
  }
}

TEST(TextModelLoading, MissingRuntimeIsNamedByFileName) {
  TempDir tmp;
  lay_out_folder(tmp.path);
  // The directory "gone" is not created and the laid-out folder holds no library to fall back on.
  // The message gives the file name without its path.
  auto r = load_ppocr_engine(tmp.path, with_library(tmp.path / "gone" / "libonnxruntime.so"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "PP-OCRv6 執行庫缺失：找不到 libonnxruntime.so（ONNX Runtime 未隨應用程式打包）。"
            "請重新安裝完整版本。");
}

TEST(TextModelLoading, LoadsTheTinyModels) {
  TempDir tmp;
  lay_out_folder(tmp.path);
  auto r = load_ppocr_engine(tmp.path, with_library(testing::ort_library()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->dictionary, (std::vector<std::string>{"A", "B", "C", "D"}));
  ASSERT_TRUE((*r)->detection.session);
  // The labels are the names inside the folder, not those of the sources (det_blue.onnx,
  // rec_green.onnx).
  EXPECT_EQ((*r)->detection.session->label, "det.onnx");
  EXPECT_EQ((*r)->recognition.session->label, "rec.onnx");
}

// Linux lists one directory entry per live thread of the process here.
size_t process_threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

TEST(TextModelLoading, DefaultThreadsFollowTheUsableProcessors) {
  struct Case {
    int requested, processors, want;
  };
  // With 0 requested, 12 processors give 12 / 4 = 3, 64 give 16 cut to 4, and 2 give 0 raised to
  // 2. A single processor gets 1, below the usual minimum of two.
  const Case cases[] = {
      {0, 1, 1},  {0, 2, 2},   {0, 8, 2},
      {0, 12, 3}, {0, 16, 4},  {0, 64, 4},  // a quarter, two to four
      {0, 0, 1},                            // an unreadable mask: one thread
      {3, 64, 3}, {12, 2, 12},              // a count asked for is kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intra_op_thread_count(c.requested, c.processors), c.want)
        << c.requested << " on " << c.processors;
  }

  // The runtime's own default ran one thread on virtual machines that hide their cores: a
  // session left at 0 starts the pool sized here (the calling thread is one of it).
  ASSERT_TRUE(testing::shared_runtime());
  // Counted after the runtime exists, so that threads started along with it are not charged to the
  // session.
  const size_t before = process_threads();
  auto session = testing::open_session(tiny_models_dir() / "det_blue.onnx");
  ASSERT_TRUE(session);
  // On 8 usable processors the count is 2 and one thread is added; on a single processor none is.
  EXPECT_EQ(process_threads() - before,
            static_cast<size_t>(intra_op_thread_count(0, usable_processors()) - 1));
}

TEST(TextModelLoading, LoadFailuresNameTheFolderAndTheCause) {
  // `prepare` spoils a folder that is otherwise complete. `cause` is a piece of the message, and
  // an empty `library` leaves ort_dylib_path unset.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    fs::path library;
    const char* cause;
  };
  // This library can be loaded, but it returns no API table for any version asked for.
  const fs::path fake = tiny_models_dir() / "libfake_onnxruntime.so";
  const Case cases[] = {
      {"dict object", [](const fs::path& d) { write(d / "dict.json", R"({"a": "b"})"); },
       testing::ort_library(), "recognition failed: [json.exception.type_error.302]"},
      {"dict syntax", [](const fs::path& d) { write(d / "dict.json", "[\"a\",\n 3"); },
       testing::ort_library(), "line 2, column"},
      {"dict numbers", [](const fs::path& d) { write(d / "dict.json", "[1, 2]"); },
       testing::ort_library(), "type must be string"},
      {"det not onnx", [](const fs::path& d) { write(d / "det.onnx", "not a model"); },
       testing::ort_library(), "recognition failed: det.onnx: "},
      {"det without x",
       [](const fs::path& d) {
         // The laid-out model has to go first, since copy_file does not overwrite.
         fs::remove(d / "det.onnx");
         fs::copy_file(tiny_models_dir() / "det_input_image.onnx", d / "det.onnx");
       },
       testing::ort_library(), "det.onnx does not meet the model contract: no input named \"x\""},
      {"rec without output",
       [](const fs::path& d) {
         fs::remove(d / "rec.onnx");
         fs::copy_file(tiny_models_dir() / "det_no_fetch.onnx", d / "rec.onnx");
       },
       testing::ort_library(),
       "rec.onnx does not meet the model contract: no output named \"fetch_name_0\""},
      {"no API 29", [](const fs::path&) {}, fake, "does not serve C API version 29"},
      {"not a library", [](const fs::path& d) { write(d / "libonnxruntime.so", "text"); },
       fs::path(), "cannot load the ONNX Runtime library"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    lay_out_folder(tmp.path);
    c.prepare(tmp.path);
    TextModelSettings s;
    // Left unset, the choice falls to libonnxruntime.so in the folder, which the last case fills
    // with text.
    if (!c.library.empty()) s.ort_dylib_path = c.library.string();
    auto r = load_ppocr_engine(tmp.path, s);
    ASSERT_FALSE(r) << c.what;
    const std::string head = "PP-OCRv6 模型載入失敗（" + tmp.path.string() + "）：";
    // rfind from position 0 can match at the start alone, so this is a prefix test; the cause may
    // stand anywhere in the message.
    EXPECT_EQ(r.error().rfind(head, 0), 0u) << c.what << ": " << r.error();
    EXPECT_NE(r.error().find(c.cause), std::string::npos) << c.what << ": " << r.error();
  }
}

}  // namespace
}  // namespace qjv
