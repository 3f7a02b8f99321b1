/*
 * Runs download_model against a fake hub on this machine and checks the files on disk, the
 * recorded model status, the progress events and the error texts. The ModelDownload fixture ties
 * the parts together: serve_announced or single hub.serve calls set what the hub answers, download
 * runs with the fixture's recorder, and state reads the manifest back. Tests that need a transfer
 * in flight make the hub hold a file at its gate, run the download on another thread and wait for
 * the hub before they act. File digests decide whether a present file is kept, fetched again or
 * removed.
 */
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "core/local_model/fake_hub.hpp"
#include "core/local_model/model_status_print.hpp"
#include "core/project/store_test_support.hpp"
#include "qjv/common.hpp"
#include "qjv/local_model.hpp"

namespace qjv {
namespace {

namespace fs = std::filesystem;

TEST(DownloadError, DisplayTexts) {
  EXPECT_EQ(DownloadError::file_not_found("model.gguf").display(), "file not found: model.gguf");
  EXPECT_EQ(DownloadError::hash_mismatch("ab01", "cd23").display(),
            "hash mismatch: expected ab01, got cd23");
  EXPECT_EQ(DownloadError::io("Disk quota exceeded").display(), "IO error: Disk quota exceeded");
  EXPECT_EQ(DownloadError::network("Couldn't connect to server").display(),
            "network error: Couldn't connect to server");
  // An error code is shown by its system message. The expected text is taken from the same code
  // because the wording differs between platforms.
  const std::error_code ec(ENOENT, std::generic_category());
  EXPECT_EQ(DownloadError::io(ec).display(), "IO error: " + ec.message());
}
using testing::FakeHub;
using testing::HubFile;
using testing_support::ScratchDir;
using testing_support::slurp;
using testing_support::spit;

constexpr const char* kRepo = "org/Tiny-GGUF";

// The mt19937 sequence is fixed by the standard, so one seed gives the same bytes, and thus the
// same digest, on every run. Each byte is cut from one generator call.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen());
  return s;
}

// A model of two small files; the catalogue sizes differ from the served ones so a test can tell
// which one a progress event reports.
struct TinyModel {
  std::string weights = random_bytes(300'000, 1);
  std::string projector = random_bytes(120'000, 2);
  ModelDescriptor descriptor;

  TinyModel() {
    descriptor.id = "tiny";
    descriptor.files = {{"tiny.gguf", kRepo, "", 310'000},
                        {"mmproj-tiny.gguf", kRepo, "", 125'000}};
    // The sum of the two catalogue sizes, 310,000 + 125,000; the served bodies add up to 420,000.
    descriptor.total_size_bytes = 435'000;
  }
  // Index 0 is the weights and any other index the projector, in the order of descriptor.files.
  const std::string& body(std::size_t i) const { return i == 0 ? weights : projector; }
};

struct Recorder {
  std::vector<ModelProgress> events;
  // The callback keeps a pointer to this recorder, which must therefore stay in place while a
  // download runs. Nothing is locked, so events is to be read after the download has returned.
  ModelProgressFn fn() {
    return [this](const ModelProgress& p) { events.push_back(p); };
  }
};

class ModelDownload : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so dir has to stand before models,
  // which is built from its path.
  ScratchDir dir;
  fs::path models = dir.path() / "local_models";
  FakeHub hub;
  TinyModel model;
  Recorder progress;

  // Serves both files, announcing their digests.
  void serve_announced() {
    for (std::size_t i = 0; i < 2; ++i) {
      hub.serve(kRepo, model.descriptor.files[i].file_name,
                {model.body(i), HubFile::Mode::Normal, sha256_hex(model.body(i))});
    }
  }
  Status<> download(const DownloadSettings& settings) {
    return download_model(models, model.descriptor, settings, progress.fn());
  }
  // Fills in just the hub's address; the time-outs and the cancel flag keep their defaults.
  Status<> download() { return download({hub.base()}); }
  fs::path target(std::size_t i) const {
    return join_model_path(models, "tiny", model.descriptor.files[i].file_name);
  }
  ModelStatus state() const { return model_status(models, "tiny"); }
};

TEST_F(ModelDownload, FetchesBothFilesWithProgressInOrderAgainstTheHubsDigests) {
  serve_announced();
  ::testing::internal::CaptureStderr();
  // No assertion that can leave the test stands between starting and ending the capture; otherwise
  // stderr would stay redirected.
  auto r = download();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(state(), ModelStatus::downloaded());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(slurp(target(i)), model.body(i));
    EXPECT_NE(log.find("model file " + model.descriptor.files[i].file_name +
                       " is checked against the SHA-256 announced by the model hub"),
              std::string::npos)
        << log;
  }

  ASSERT_GE(progress.events.size(), 2u);
  std::size_t index = 0;
  std::uint64_t last = 0;
  for (const auto& p : progress.events) {
    EXPECT_EQ(p.model_id, "tiny");
    EXPECT_EQ(p.total_files, 2u);
    ASSERT_GE(p.file_index, index) << "files in order";
    // A new file starts counting again from 0, and its first event must already be above that, so
    // an event with 0 bytes would fail.
    if (p.file_index != index) last = 0;
    index = p.file_index;
    EXPECT_EQ(p.bytes_total, model.body(index).size()) << "the exact content length";
    EXPECT_GT(p.bytes_downloaded, last) << "bytes grow with every event";
    last = p.bytes_downloaded;
  }
  // Each file's last event reports it complete.
  for (std::size_t i = 0; i < 2; ++i) {
    // Searching from the back finds the last event of file i, whatever number of events came
    // before it.
    auto it = std::find_if(progress.events.rbegin(), progress.events.rend(),
                           [i](const ModelProgress& p) { return p.file_index == i; });
    ASSERT_NE(it, progress.events.rend());
    EXPECT_EQ(it->bytes_downloaded, model.body(i).size());
  }
  // Compared as text, so the names and the order of the JSON fields are fixed too. The numbers are
  // those of the served projector, not its catalogue size of 125,000.
  EXPECT_EQ(to_json(progress.events.back()).dump(),
            R"({"model_id":"tiny","file_index":1,"total_files":2,"bytes_downloaded":120000,)"
            R"("bytes_total":120000})");
}

TEST_F(ModelDownload, PresentVerifiedFilesAreNotFetchedAgain) {
  // Configured digests, and a hub that announces none: nothing is asked of it for present files.
  for (std::size_t i = 0; i < 2; ++i) {
    model.descriptor.files[i].sha256 = sha256_hex(model.body(i));
    hub.serve(kRepo, model.descriptor.files[i].file_name,
              {model.body(i), HubFile::Mode::Normal, ""});
  }
  ASSERT_TRUE(download().ok());
  ASSERT_EQ(hub.gets("tiny.gguf"), 1);

  // The projector is gone: only it is fetched; the first event reports file 0 complete at its
  // catalogue size.
  fs::remove(target(1));
  progress.events.clear();
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(hub.gets("tiny.gguf"), 1);
  // With a configured digest the file on disk can be checked locally, so not even its headers are
  // requested.
  EXPECT_EQ(hub.heads("tiny.gguf"), 0);
  EXPECT_EQ(hub.gets("mmproj-tiny.gguf"), 2);
  ASSERT_GE(progress.events.size(), 2u);
  EXPECT_EQ(progress.events[0].file_index, 0u);
  EXPECT_EQ(progress.events[0].bytes_downloaded, 310'000u);
  EXPECT_EQ(progress.events[0].bytes_total, 310'000u);
  EXPECT_EQ(progress.events[1].file_index, 1u);

  // Both present: one event per file, nothing fetched, Downloaded again.
  progress.events.clear();
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(hub.gets("mmproj-tiny.gguf"), 2);
  ASSERT_EQ(progress.events.size(), 2u);
  EXPECT_EQ(progress.events[1].bytes_downloaded, 125'000u);
  EXPECT_EQ(progress.events[1].bytes_total, 125'000u);
  EXPECT_EQ(state(), ModelStatus::downloaded());
}

// With no digest configured, the expected one has to come from the hub's headers. The intact file
// costs a HEAD request but no second GET; the damaged one fails the comparison and is downloaded
// again.
TEST_F(ModelDownload, PresentFilesAreCheckedAgainstTheAnnouncedDigestWithoutConfiguration) {
  serve_announced();
  ASSERT_TRUE(download().ok());
  spit(target(1), "damaged");
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(hub.gets("tiny.gguf"), 1) << "verified against the announcement";
  EXPECT_GE(hub.heads("tiny.gguf"), 1);
  EXPECT_EQ(hub.gets("mmproj-tiny.gguf"), 2) << "the damaged file is fetched again";
  EXPECT_EQ(slurp(target(1)), model.projector);
}

TEST_F(ModelDownload, FailuresAreRecordedWithTheirTexts) {
  struct Case {
    const char* label;
    HubFile::Mode mode;
    bool announce;
    std::string configured;  // of the first file
    std::string message_start;
    // A body cut short leaves its partial file behind, whereas a file that fails its digest check
    // is removed.
    bool file_left;
  } cases[] = {
      {"404", HubFile::Mode::NotFound, true, "", "network error: HTTP status 404 for http://",
       false},
      {"body cut short", HubFile::Mode::CutShort, true, "", "network error: ", true},
      {"configured digest differs", HubFile::Mode::Normal, true, std::string(64, '0'),
       "hash mismatch: expected " + std::string(64, '0') + ", got ", false},
      {"neither digest", HubFile::Mode::Normal, false, "",
       "no SHA-256 digest for tiny.gguf: none configured and none announced by the model hub",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case without files or a recorded error, so that neither can come from the case
    // before.
    fs::remove_all(models);
    // The configured digest takes precedence: in the third case the hub announces the right one,
    // yet the download fails because the configured one differs.
    model.descriptor.files[0].sha256 = c.configured;
    hub.serve(kRepo, "tiny.gguf",
              {model.weights, c.mode, c.announce ? sha256_hex(model.weights) : ""});
    auto r = download();
    ASSERT_FALSE(r.ok());
    // Searching backwards from position 0 can match at the start alone, so this is a test for the
    // prefix. Some messages end in parts that vary, such as the hub's address.
    EXPECT_EQ(r.error().rfind(c.message_start, 0), 0u) << r.error();
    EXPECT_EQ(state(), ModelStatus::error(r.error())) << "the same text is recorded";
    EXPECT_EQ(fs::exists(target(0)), c.file_left);
    EXPECT_FALSE(fs::exists(target(1))) << "nothing after the failed file";
  }
}

TEST_F(ModelDownload, AnnouncedDigestThatDiffersRemovesTheFile) {
  hub.serve(kRepo, "tiny.gguf", {model.weights, HubFile::Mode::Normal, std::string(64, 'f')});
  auto r = download();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "hash mismatch: expected " + std::string(64, 'f') + ", got " +
                           sha256_hex(model.weights));
  EXPECT_FALSE(fs::exists(target(0)));
}

TEST_F(ModelDownload, WithoutContentLengthProgressReportsTheCatalogueSize) {
  for (std::size_t i = 0; i < 2; ++i) {
    hub.serve(kRepo, model.descriptor.files[i].file_name,
              {model.body(i), HubFile::Mode::NoLength, sha256_hex(model.body(i))});
  }
  ASSERT_TRUE(download().ok());
  ASSERT_FALSE(progress.events.empty());
  for (const auto& p : progress.events) {
    EXPECT_EQ(p.bytes_total, model.descriptor.files[p.file_index].size_bytes);
  }
  // The byte count stays true while the total is the catalogue's, so without a content length the
  // last event reads 120,000 of 125,000 although the file is complete.
  EXPECT_EQ(progress.events.back().bytes_downloaded, model.projector.size());
}

TEST_F(ModelDownload, NetworkAndFileFailures) {
  // Nobody listens.
  {
    auto r = download_model(models, model.descriptor, {"http://127.0.0.1:9"}, progress.fn());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("network error: ", 0), 0u) << r.error();
  }
  serve_announced();
  // The model's folder cannot be made.
  fs::remove_all(models);
  fs::create_directories(models);
  // A plain file in the folder's place makes creating the folder fail for root as well.
  spit(models / "tiny", "a file where the folder belongs");
  auto blocked = download();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("IO error: ", 0), 0u) << blocked.error();
  EXPECT_EQ(state(), ModelStatus::error(blocked.error()));
  fs::remove(models / "tiny");
  // A write fails part-way (root ignores permission bits; a size limit does not).
  {
    // The weights have 300,000 bytes, so writing stops about a third of the way. The limit ends
    // with this block, before the later steps write their own files.
    testing_support::FileSizeLimit limit(100'000);
    auto r = download();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("IO error: ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(state().kind == ModelStatus::Kind::Error);
  // The manifest cannot be written: nothing is fetched and the failure is the I/O error.
  fs::remove_all(models);
  spit(models, "a file where the folder belongs");
  auto unwritable = download();
  ASSERT_FALSE(unwritable.ok());
  EXPECT_FALSE(unwritable.error().empty());
  // The count also shows that the attempt with the blocked folder failed before it requested this
  // file.
  EXPECT_EQ(hub.gets("tiny.gguf"), 1) << "only the partly written download above";
}

TEST_F(ModelDownload, ARequestLongerThanTheTotalTimeOutFails) {
  hub.serve(kRepo, "tiny.gguf",
            {model.weights, HubFile::Mode::WaitForGate, sha256_hex(model.weights)});
  DownloadSettings settings{hub.base()};
  // The gate is not opened, so the transfer cannot finish. The stall time-out keeps its default,
  // and the message must speak of a time-out, not of missing data.
  settings.total_timeout = std::chrono::seconds(1);
  auto r = download(settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("network error: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

// A hub that sends its headers and a first piece and then nothing: the download stops once no
// byte came for the stall time-out, well before the total one, and says so.
TEST_F(ModelDownload, ATransferThatStallsStopsWithItsReason) {
  hub.serve(kRepo, "tiny.gguf",
            {model.weights, HubFile::Mode::WaitForGate, sha256_hex(model.weights)});
  DownloadSettings settings{hub.base()};
  settings.stall_timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = download(settings);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  // The 300 ms are reported as 1 s; cutting them to whole seconds would have produced a senseless
  // 0 s.
  EXPECT_EQ(r.error(), "network error: no data received for 1 s");
  EXPECT_EQ(state(), ModelStatus::error(r.error()));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// Cancelled while the second file arrives: the file it fetched and the partial one are removed
// and the manifest holds what it held.
TEST_F(ModelDownload, ACancelledDownloadLeavesFilesAndManifestAsBefore) {
  hub.serve(kRepo, "tiny.gguf", {model.weights, HubFile::Mode::Normal, sha256_hex(model.weights)});
  hub.serve(kRepo, "mmproj-tiny.gguf",
            {model.projector, HubFile::Mode::WaitForGate, sha256_hex(model.projector)});
  // A distinctive earlier error is recorded first, so that the last status check can tell a
  // restored manifest from one that was merely cleared.
  ASSERT_TRUE(set_model_status(models, "tiny", ModelStatus::error("network error: earlier")).ok());
  std::atomic<bool> cancel{false};
  DownloadSettings settings{hub.base()};
  settings.cancel = &cancel;
  // The download blocks, so it runs on its own thread. It reads settings and cancel by reference;
  // both are declared before the future and therefore outlive it.
  auto running = std::async(std::launch::async, [&] { return download(settings); });
  hub.wait_until_waiting();
  // EXPECT is used until cancel is set: leaving the test early would destroy the future, whose
  // destructor waits for the download still held at the gate.
  EXPECT_EQ(state(), ModelStatus::downloading());
  EXPECT_TRUE(fs::exists(target(0)));
  cancel = true;
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "已取消下載");
  EXPECT_FALSE(fs::exists(target(0)));
  EXPECT_FALSE(fs::exists(target(1)));
  // The model's folder was created by this run, so it goes as well once its files are removed.
  EXPECT_FALSE(fs::exists(target(0).parent_path()));
  EXPECT_EQ(state(), ModelStatus::error("network error: earlier"));
  // Succeeds only if the cancelled download has given up its hold on the model's files.
  EXPECT_TRUE(lock_model_files(models, "tiny").ok());
}

TEST_F(ModelDownload, ACancelledDownloadKeepsAFileVerifiedBeforeItBegan) {
  hub.serve(kRepo, "tiny.gguf", {model.weights, HubFile::Mode::Normal, sha256_hex(model.weights)});
  hub.serve(kRepo, "mmproj-tiny.gguf", {model.projector, HubFile::Mode::NotFound, ""});
  // Leaves a verified weights file and a recorded 404 for the projector, the state to which the
  // cancelled run below has to return.
  const auto earlier = download();
  ASSERT_FALSE(earlier.ok());
  hub.serve(kRepo, "mmproj-tiny.gguf",
            {model.projector, HubFile::Mode::WaitForGate, sha256_hex(model.projector)});
  std::atomic<bool> cancel{false};
  DownloadSettings settings{hub.base()};
  settings.cancel = &cancel;
  auto running = std::async(std::launch::async, [&] { return download(settings); });
  hub.wait_until_waiting();
  // The first piece reaches the file a moment after the hub sent it.
  for (int i = 0; i < 500 && !fs::exists(target(1)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 500 x 10 ms = 5 s, so a missing file is reported here and does
  // not hang the test.
  EXPECT_TRUE(fs::exists(target(1)));
  cancel = true;
  EXPECT_EQ(running.get().error(), "已取消下載");
  // The second run found this file already verified and did not create it, so cancelling must not
  // delete it. The partial projector belongs to that run and is removed.
  EXPECT_EQ(slurp(target(0)), model.weights);
  EXPECT_FALSE(fs::exists(target(1)));
  EXPECT_EQ(state(), ModelStatus::error(earlier.error()));
}

// Two downloads of one model would write the same files at once: the second is refused and
// leaves the first's state alone.
TEST_F(ModelDownload, ASecondDownloadOfTheSameModelIsRefusedWhileOneRuns) {
  hub.serve(kRepo, "tiny.gguf",
            {model.weights, HubFile::Mode::WaitForGate, sha256_hex(model.weights)});
  hub.serve(kRepo, "mmproj-tiny.gguf",
            {model.projector, HubFile::Mode::Normal, sha256_hex(model.projector)});
  auto first = std::async(std::launch::async, [&] {
    // Runs without a progress callback. The second attempt uses the fixture's recorder on the main
    // thread, and its unguarded vector must not be shared between the two.
    return download_model(models, model.descriptor, {hub.base()}, nullptr);
  });
  hub.wait_until_waiting();
  auto second = download();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kModelBusy);
  // The refusal is returned to the caller but not recorded, since writing an error here would hide
  // the running download's state.
  EXPECT_EQ(state(), ModelStatus::downloading());
  EXPECT_FALSE(lock_model_files(models, "tiny").ok()) << "a deletion is refused as well";
  EXPECT_TRUE(lock_model_files(models, "other").ok()) << "other models are free";

  hub.open_gate();
  auto done = first.get();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(state(), ModelStatus::downloaded());
  EXPECT_TRUE(lock_model_files(models, "tiny").ok()) << "released when the download ends";
}

TEST(VerifyFileSha256, ComparesTheWholeFile) {
  ScratchDir dir;
  // Three MiB and 17 bytes leave an odd remainder, so a digest that missed the last partial block
  // would not match.
  const std::string body = random_bytes(3 * (1 << 20) + 17, 3);  // crosses read blocks
  spit(dir.path() / "f", body);
  EXPECT_TRUE(verify_file_sha256(dir.path() / "f", sha256_hex(body)).ok());

  auto wrong = verify_file_sha256(dir.path() / "f", std::string(64, 'a'));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, DownloadError::Kind::HashMismatch);
  // The error carries the digest that was computed, from which the mismatch message is built.
  EXPECT_EQ(wrong.error().actual, sha256_hex(body));

  auto missing = verify_file_sha256(dir.path() / "gone", sha256_hex(body));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "file not found: " + (dir.path() / "gone").string());

  spit(dir.path() / "empty", "");
  // This is the SHA-256 of zero bytes: an empty file is valid input and is not treated as a failed
  // read.
  EXPECT_TRUE(verify_file_sha256(dir.path() / "empty",
                                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
                  .ok());
}

}  // namespace
}  // namespace qjv
