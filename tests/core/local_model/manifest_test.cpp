/*
 * Checks how model states are kept in manifest.json and how the catalogue presents them. The
 * manifest tests go from parsing text to updates on disk, failed writes, competing writers and the
 * repair at start-up. The catalogue tests pin the listed models, the download descriptor and the
 * digests merged into it from configuration. Tests that touch the disk work in a ScratchDir of
 * their own, so they share no state.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/local_model/model_status_print.hpp"
#include "core/project/store_test_support.hpp"
#include "qjv/local_model.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::spit;

TEST(Manifest, ReadsLenientlyAsAWhole) {
  // An empty optional means the id is absent, which keeps that case apart from an entry that says
  // NotDownloaded.
  const auto qwen = [](const Manifest& m) {
    auto it = m.models.find("qwen3-vl-2b-q8");
    return it == m.models.end() ? std::optional<ModelStatus>() : it->second;
  };
  // The size is checked beside the status because one bad entry must empty the whole manifest: in
  // "unknown word empties all", the valid "a" goes too and the size is 0, not 1.
  struct Case {
    const char* label;
    std::string text;
    std::size_t size;
    std::optional<ModelStatus> status;
  } cases[] = {
      {"each word",
       R"({"models": {"qwen3-vl-2b-q8": "Downloaded", "b": "Downloading", "c": "NotDownloaded"}})",
       3, ModelStatus::downloaded()},
      {"error object", R"({"models": {"qwen3-vl-2b-q8": {"Error": "network error: x"}}})", 1,
       ModelStatus::error("network error: x")},
      {"other keys ignored", R"({"v": 2, "models": {"qwen3-vl-2b-q8": "Downloaded"}})", 1,
       ModelStatus::downloaded()},
      {"later duplicate wins",
       R"({"models": {"qwen3-vl-2b-q8": "Downloading", "qwen3-vl-2b-q8": "Downloaded"}})", 1,
       ModelStatus::downloaded()},
      {"unknown word empties all",
       R"({"models": {"a": "Downloaded", "qwen3-vl-2b-q8": "Done"}})",
       0,
       {}},
      {"error with a number", R"({"models": {"qwen3-vl-2b-q8": {"Error": 3}}})", 0, {}},
      {"error with a second key",
       R"({"models": {"qwen3-vl-2b-q8": {"Error": "x", "y": 1}}})",
       0,
       {}},
      {"trailing text", R"({"models": {"qwen3-vl-2b-q8": "Downloaded"}} x)", 0, {}},
      {"no models key", R"({"model": {}})", 0, {}},
      {"models not an object", R"({"models": []})", 0, {}},
      {"not JSON", "models: Downloaded", 0, {}},
      {"not UTF-8", "{\"models\": {\"qwen3-vl-2b-q8\": \"\xff\"}}", 0, {}},
      {"empty", "", 0, {}},
  };
  for (const auto& c : cases) {
    // Names the case in any failure below, since all cases share the same two checks.
    SCOPED_TRACE(c.label);
    const Manifest m = parse_manifest(c.text);
    EXPECT_EQ(m.models.size(), c.size);
    EXPECT_EQ(qwen(m), c.status);
  }
}

TEST(Manifest, UpdatesWriteThePrettyFormAndReplaceADamagedFile) {
  ScratchDir dir;
  const fs::path models = dir.path() / "data" / "local_models";
  // Reading needs neither the folder nor the file: both being absent counts as an empty manifest,
  // and an id without an entry reads as not downloaded.
  EXPECT_EQ(load_manifest(models).models.size(), 0u) << "missing folder and file";
  EXPECT_EQ(model_status(models, "qwen3-vl-2b-q8"), ModelStatus::not_downloaded());

  // Neither "data" nor "local_models" exists yet, so this first update must create both levels.
  ASSERT_TRUE(set_model_status(models, "qwen3-vl-2b-q8", ModelStatus::error("hash mismatch")));
  // The text is compared byte for byte: two-space indents and no newline at the end.
  EXPECT_EQ(slurp(models / "manifest.json"),
            "{\n  \"models\": {\n    \"qwen3-vl-2b-q8\": {\n      \"Error\": \"hash mismatch\"\n"
            "    }\n  }\n}");
  EXPECT_EQ(model_status(models, "qwen3-vl-2b-q8"), ModelStatus::error("hash mismatch"));

  // A file that no longer parses is replaced whole: the other id it held is lost.
  spit(models / "manifest.json", R"({"models": {"old": "Downloaded", "qwen3-vl-2b-q8": "?"}})");
  // The "?" is not a known state, so the whole old content reads as empty and the update starts
  // from nothing.
  ASSERT_TRUE(set_model_status(models, "qwen3-vl-2b-q8", ModelStatus::downloaded()));
  EXPECT_EQ(slurp(models / "manifest.json"),
            "{\n  \"models\": {\n    \"qwen3-vl-2b-q8\": \"Downloaded\"\n  }\n}");
  // Nothing but the manifest and its lock is left beside it.
  EXPECT_EQ(testing_support::listing(models),
            (std::vector<std::string>{".manifest.lock", "manifest.json"}));
}

TEST(Manifest, AFailedWriteIsReportedAndKeepsTheFile) {
  ScratchDir dir;
  // A regular file stands at the path that should be the folder, so the folder can't be created
  // and the update must fail with a message.
  spit(dir.path() / "taken", "a file where the folder belongs");
  auto r = set_model_status(dir.path() / "taken", "m", ModelStatus::downloaded());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());

  const fs::path models = dir.path() / "models";
  ASSERT_TRUE(set_model_status(models, "m", ModelStatus::downloading()));
  const std::string before = slurp(models / "manifest.json");
  {
    // The manifest text is longer than 8 bytes, so the new content can't be written in full. The
    // block ends the limit's lifetime before the checks that follow.
    testing_support::FileSizeLimit limit(8);
    EXPECT_FALSE(set_model_status(models, "m", ModelStatus::downloaded()).ok());
  }
  // The failed update must leave the previous bytes, with "m" still Downloading, and no
  // half-written temporary file.
  EXPECT_EQ(slurp(models / "manifest.json"), before);
  EXPECT_FALSE(fs::exists(models / ".manifest.json.tmp"));
}

// Without serialised updates, two writers read the same old content and the later write drops
// the earlier one's state.
TEST(Manifest, ConcurrentUpdatesLoseNoState) {
  ScratchDir dir;
  const fs::path models = dir.path() / "models";
  constexpr int kThreads = 8;
  constexpr int kRounds = 24;  // even: each id ends Downloaded
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The id is captured by value because every thread needs its own, from "m0" to "m7". The path
    // can be a reference, as the threads are joined before it goes out of scope.
    threads.emplace_back([&models, id = fmt::format("m{}", t)] {
      for (int r = 0; r < kRounds; ++r) {
        // Even rounds write Downloading and odd ones Downloaded. The last round is 23, which is
        // odd; an even last round would break the final check.
        const auto status = r % 2 ? ModelStatus::downloaded() : ModelStatus::downloading();
        // A failed ASSERT returns from the lambda, so it ends this thread's rounds and not the
        // whole test.
        ASSERT_TRUE(set_model_status(models, id, status));
      }
    });
  }
  for (auto& t : threads)
    t.join();
  const Manifest m = load_manifest(models);
  // Fewer than eight ids would mean that one writer overwrote the entry of another.
  ASSERT_EQ(m.models.size(), std::size_t{kThreads});
  for (const auto& [id, status] : m.models)
    EXPECT_EQ(status, ModelStatus::downloaded()) << id;
}

TEST(Manifest, StartUpRepairResetsOnlyInterruptedDownloads) {
  ScratchDir dir;
  spit(
      dir.path() / "manifest.json",
      R"({"models": {"a": "Downloading", "b": "Downloaded", "c": {"Error": "x"}, "d": "Downloading"}})");
  // Two interrupted entries, "a" and "d", show that the repair goes through the whole manifest and
  // doesn't stop at the first match.
  reset_interrupted_downloads(dir.path());
  const Manifest m = load_manifest(dir.path());
  EXPECT_EQ(m.models.at("a"), ModelStatus::not_downloaded());
  EXPECT_EQ(m.models.at("b"), ModelStatus::downloaded());
  EXPECT_EQ(m.models.at("c"), ModelStatus::error("x"));
  EXPECT_EQ(m.models.at("d"), ModelStatus::not_downloaded());
}

TEST(Catalogue, ListsTheBuiltInEngineThenTheDownloadableModel) {
  ScratchDir dir;
  const auto fresh = local_model_catalog(dir.path() / "absent");
  ASSERT_EQ(fresh.size(), 2u);
  // Comparing the dumped text pins the key order and the number format as well as the values, so a
  // renamed or reordered field fails here.
  EXPECT_EQ(to_json(fresh[0]).dump(),
            R"({"id":"ppocr-v6","name":"PP-OCRv6（內建）","quantization":"FP16","engine":"ONNX",)"
            R"("description":"內建臺胞證／護照辨識引擎，開箱即用、無需下載。",)"
            R"("total_size_bytes":69000000,"min_ram_gb":1,"file_count":3,"state":"Downloaded",)"
            R"("bundled":true})");
  EXPECT_EQ(
      to_json(fresh[1]).dump(),
      R"({"id":"qwen3-vl-2b-q8","name":"Qwen3-VL-2B-Instruct","quantization":"Q8_0",)"
      R"("engine":"GGUF","description":"輕量的指令式視覺語言模型（2B），Qwen3 系列中最小的視覺模型。",)"
      R"("total_size_bytes":2279480352,"min_ram_gb":4,)"
      R"("file_count":2,"state":"NotDownloaded","bundled":false})");

  // Only the downloadable model's state comes from the manifest; other ids are never shown.
  spit(dir.path() / "manifest.json",
       R"({"models": {"ppocr-v6": "NotDownloaded", "qwen3-vl-2b-q8": {"Error": "IO error: x"},)"
       R"( "other": "Downloaded"}})");
  const auto listed = local_model_catalog(dir.path());
  ASSERT_EQ(listed.size(), 2u);
  // The manifest claims NotDownloaded for the built-in engine, yet its state stays Downloaded.
  EXPECT_EQ(to_json(listed[0].state), "Downloaded");
  EXPECT_EQ(to_json(listed[1].state).dump(), R"({"Error":"IO error: x"})");
}

TEST(Catalogue, DescribesTheDownloadableModelOnly) {
  // The built-in engine has nothing to download and so no descriptor. The second lookup shows that
  // ids are matched with regard to case.
  EXPECT_FALSE(find_model_descriptor("ppocr-v6"));
  EXPECT_FALSE(find_model_descriptor("QWEN3-VL-2B-Q8"));
  const auto d = find_model_descriptor("qwen3-vl-2b-q8");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->files.size(), 2u);
  // The total, 2279480352, is above 2147483647, the largest signed 32-bit value, so the sum needs
  // a wider type.
  std::uint64_t sum = 0;
  for (const auto& f : d->files) {
    EXPECT_EQ(f.repo, "ggml-org/Qwen3-VL-2B-Instruct-GGUF");
    EXPECT_EQ(f.sha256, "") << "no digest is configured in the code";
    sum += f.size_bytes;
  }
  EXPECT_EQ(sum, d->total_size_bytes);
  // The order matters: the main model comes first and the mmproj file second. The digest test
  // below relies on it when it indexes files[0] and files[1].
  EXPECT_EQ(d->files[0].file_name.find("mmproj"), std::string::npos);
  EXPECT_EQ(d->files[1].file_name.rfind("mmproj", 0), 0u);
  // The base ends in a slash, and the joined address must not contain a double one.
  EXPECT_EQ(model_file_url("https://hub.example/", d->files[1]),
            "https://hub.example/ggml-org/Qwen3-VL-2B-Instruct-GGUF/resolve/main/"
            "mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf");
  EXPECT_EQ(join_model_path("/d/local_models", d->id, d->files[0].file_name),
            fs::path("/d/local_models/qwen3-vl-2b-q8/Qwen3-VL-2B-Instruct-Q8_0.gguf"));
}

TEST(Catalogue, ConfiguredDigestsFillTheDescriptor) {
  const std::string a(64, 'a');
  // Upper-case digits are accepted but stored in lower case, so 64 times "B" must come back as 64
  // times "b".
  const std::string upper(64, 'B');
  struct Case {
    const char* label;
    std::string config;
    bool ok;
    std::string first, second;
  } cases[] = {
      {"shipped, still empty",
       R"({"qwen3-vl-2b-q8": {"Qwen3-VL-2B-Instruct-Q8_0.gguf": "", )"
       R"("mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf": ""}})",
       true, "", ""},
      {"one filled, upper case lowered",
       R"({"qwen3-vl-2b-q8": {"mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf": ")" + upper + R"("}})", true,
       "", std::string(64, 'b')},
      {"other ids and files ignored",
       R"({"x": 1, "qwen3-vl-2b-q8": {"Qwen3-VL-2B-Instruct-Q8_0.gguf": ")" + a +
           R"(", "extra.bin": 5}})",
       true, a, ""},
      {"model absent", "{}", true, "", ""},
      {"short digest", R"({"qwen3-vl-2b-q8": {"Qwen3-VL-2B-Instruct-Q8_0.gguf": "abc"}})", false,
       "", ""},
      {"not hexadecimal",
       R"({"qwen3-vl-2b-q8": {"Qwen3-VL-2B-Instruct-Q8_0.gguf": ")" + std::string(64, 'g') +
           R"("}})",
       false, "", ""},
      {"digest not text", R"({"qwen3-vl-2b-q8": {"Qwen3-VL-2B-Instruct-Q8_0.gguf": 1}})", false, "",
       ""},
      {"entry not an object", R"({"qwen3-vl-2b-q8": []})", false, "", ""},
      {"not JSON", "{", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = with_configured_digests(*find_model_descriptor("qwen3-vl-2b-q8"), c.config);
    // ASSERT ends the test at the first mismatch, because reading files from a failed result below
    // would be invalid. The error text is asked for only when there is one.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    // A rejected configuration yields no descriptor, so there are no digests to compare.
    if (!c.ok) continue;
    EXPECT_EQ(r->files[0].sha256, c.first);
    EXPECT_EQ(r->files[1].sha256, c.second);
  }
  // The file shipped among the resources parses.
  const std::string shipped = testing_support::slurp(fs::path(QJV_SOURCE_DIR) / "desktop" /
                                                     "resources" / "model_digests.json");
  // Checked first, so that an empty text is told apart from one that fails to parse.
  ASSERT_FALSE(shipped.empty());
  EXPECT_TRUE(with_configured_digests(*find_model_descriptor("qwen3-vl-2b-q8"), shipped).ok());
}

}  // namespace
}  // namespace qjv
