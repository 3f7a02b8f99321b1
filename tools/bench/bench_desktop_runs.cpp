// A whole recognition run, end to end, on generated 12-megapixel phone photos of passports and
// permits (tools/samples/generate), with the real text models: images per minute, how long the
// images wait for the single recognition slot, how busy each stage is, and peak memory.
//
//   build/bench/bench_desktop_runs [--count N] [--samples DIR] [--ort-threads N] [--cv-threads N]
//
// The photos are generated once into DIR (default build/bench/samples-12mp) and reused until the
// generator changes. --ort-threads sets the text models' threads per operator (default: the
// runtime's choice, as in the application), --cv-threads OpenCV's pool (default: its own), to
// see how preprocessing and recognition share the cores. Engine calls made while images are
// still being prepared are timed apart from the later ones. The rows are checked against the
// ground truth written beside each photo. Prints no personal data.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "lib/app_fixture.hpp"
#include "lib/flags.hpp"
#include "processing/start.hpp"
#include "processing/views.hpp"
#include "qjv/engine.hpp"
#include "qjv/project.hpp"

namespace {

using namespace qjv;

// The newest change to the generator; samples drawn before it are drawn again.
std::filesystem::file_time_type generator_time() {
  const std::filesystem::path root = std::filesystem::path(QJV_SOURCE_DIR) / "tools" / "samples";
  auto newest = std::filesystem::last_write_time(root / "generate");
  for (const auto& entry : std::filesystem::directory_iterator(root / "samplegen")) {
    newest = std::max(newest, std::filesystem::last_write_time(entry.path()));
  }
  return newest;
}

bool fresh(const std::filesystem::path& image, std::filesystem::file_time_type since) {
  std::error_code ec;
  const auto when = std::filesystem::last_write_time(image, ec);
  return !ec && when >= since;
}

std::vector<std::filesystem::path> ensure_samples(const std::filesystem::path& dir, int count) {
  std::vector<std::filesystem::path> images;
  const auto since = generator_time();
  const int passports = (count + 1) / 2;
  for (const auto& [kind, n] : {std::pair{"passport", passports}, {"permit", count - passports}}) {
    for (int i = 0; i < n; ++i) {
      const auto image = dir / fmt::format("{}_{:04d}.jpg", kind, i);
      if (!fresh(image, since)) {
        const auto cmd = fmt::format(
            "/usr/bin/python3 {}/tools/samples/generate --out {} --kind {} --first {} --count 1 "
            "--seed 5 --size 12mp --degrade skew,light,jpeg --level mild > /dev/null",
            QJV_SOURCE_DIR, dir.string(), kind, i);
        std::fprintf(stderr, "generating %s\n", image.filename().c_str());
        if (std::system(cmd.c_str()) != 0) {
          std::fprintf(stderr, "sample generation failed\n");
          std::exit(1);
        }
      }
      images.push_back(image);
    }
  }
  return images;
}

// Passes every call to the real engine and keeps count of the calls and of the time spent in
// them, so engine work can be told apart from the rest of the time a slot is held.
class TimedEngine : public RecognitionEngine {
 public:
  TimedEngine(std::shared_ptr<RecognitionEngine> inner, std::function<bool()> preprocessing)
      : inner_(std::move(inner)), preprocessing_(std::move(preprocessing)) {}
  EngineOutcome recognize(const std::string& image_path, const std::string& source_image_path,
                          DocumentClass class_hint, std::optional<DocType> requested_type,
                          float class_score) override {
    const bool contended = preprocessing_();
    const auto t0 = std::chrono::steady_clock::now();
    auto out =
        inner_->recognize(image_path, source_image_path, class_hint, requested_type, class_score);
    const auto spent = std::chrono::steady_clock::now() - t0;
    std::lock_guard lock(mutex_);
    ++calls_;
    if (requested_type) ++second_asks_;
    time_ += spent;
    (contended ? alongside_ : alone_).push_back(spent);
    return out;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int second_asks() const {
    std::lock_guard lock(mutex_);
    return second_asks_;
  }
  std::chrono::nanoseconds time() const {
    std::lock_guard lock(mutex_);
    return time_;
  }
  // Durations of the calls made while images were still being prepared, and of the others.
  std::vector<std::chrono::nanoseconds> alongside() const {
    std::lock_guard lock(mutex_);
    return alongside_;
  }
  std::vector<std::chrono::nanoseconds> alone() const {
    std::lock_guard lock(mutex_);
    return alone_;
  }

 private:
  std::shared_ptr<RecognitionEngine> inner_;
  std::function<bool()> preprocessing_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> alongside_, alone_;
  int calls_ = 0;
  int second_asks_ = 0;
  std::chrono::nanoseconds time_{0};
};

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

// How many rows carry the key fields of their page's ground truth (generated beside each photo):
// passports with a validated MRZ and the right passport number, permits with the right number.
struct Accuracy {
  int passports = 0, passports_right = 0, permits = 0, permits_right = 0;
};

Accuracy check_rows(const std::vector<ResultRow>& rows,
                    const std::vector<std::filesystem::path>& images) {
  std::map<std::string, const ResultRow*> row_of;
  for (const auto& row : rows) {
    const auto sources = row.find("source_files");
    if (sources == row.end()) continue;
    for (const auto& name : split_source_files(sources->second))
      row_of[name] = &row;
  }
  const auto value = [](const ResultRow* row, const char* key) {
    if (!row) return std::string();
    const auto it = row->find(key);
    return it == row->end() ? std::string() : it->second;
  };
  Accuracy a;
  for (const auto& image : images) {
    std::ifstream in(std::filesystem::path(image).replace_extension(".json"));
    if (!in) continue;
    const auto truth = nlohmann::json::parse(in, nullptr, false);
    if (truth.is_discarded()) continue;
    const auto it = row_of.find(image.filename().string());
    const ResultRow* row = it == row_of.end() ? nullptr : it->second;
    const auto& fields = truth.at("fields");
    if (truth.at("kind") == "passport") {
      ++a.passports;
      a.passports_right += value(row, "mrz_validated") == "true" &&
                           value(row, "passport_number") == fields.value("passport_number", "");
    } else if (truth.at("kind") == "permit") {
      ++a.permits;
      a.permits_right += value(row, "taibaozheng_number") == fields.value("taibaozheng_number", "");
    }
  }
  return a;
}

std::string median_of(std::vector<std::chrono::nanoseconds> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return fmt::format("{:.2f} s", seconds(v[v.size() / 2]));
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Flags flags(
      argc, argv,
      "bench_desktop_runs [--count N] [--samples DIR] [--ort-threads N] [--cv-threads N]",
      {"--count", "--samples", "--ort-threads", "--cv-threads"});
  const int count = flags.integer("--count", 20);
  const int ort_threads = flags.integer("--ort-threads", 0);  // the application's own choice
  const int cv_threads = flags.integer("--cv-threads", -1);   // OpenCV's default
  const std::filesystem::path samples = flags.text(
      "--samples",
      (std::filesystem::path(QJV_BENCH_RESOURCES).parent_path() / "bench" / "samples-12mp")
          .string());
  std::filesystem::create_directories(samples);
  const auto images = ensure_samples(samples, count);

  const auto fixture = bench::BenchApp::create("runs");
  if (!fixture) return 1;
  const auto& state = fixture->state;

  const std::string id = "bench";
  ProjectStore& store = *state->store;
  if (!bench::store_photos(store, id, images)) return 1;

  if (cv_threads >= 0) cv::setNumThreads(cv_threads);
  RunEnvironment env = bench::run_environment();
  env.text.session.intra_op_threads = ort_threads;
  bench::FinishedRun finished;
  StartOptions options;
  options.env = &env;
  std::shared_ptr<TimedEngine> timed;
  options.load_text_engine =
      [&](const std::filesystem::path& folder,
          const TextModelSettings& settings) -> Result<std::shared_ptr<RecognitionEngine>> {
    auto engine = load_ppocr_engine(folder, settings);
    if (!engine) return fail(std::move(engine).error());
    timed = std::make_shared<TimedEngine>(std::move(engine).value(), [&] {
      const auto status = get_status(*state, id);
      return status.preprocessed < status.total;
    });
    return std::shared_ptr<RecognitionEngine>(timed);
  };
  options.on_finished = finished.callback();

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = std::chrono::steady_clock::now();
  auto started = start_processing(fixture->app, *state, id, options);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const auto load = std::chrono::steady_clock::now() - t0;
  const RunReport report = finished.wait();
  const auto total = std::chrono::steady_clock::now() - t0;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double n = static_cast<double>(report.summary.total);
  const double wall = seconds(report.wall);
  const auto& rec = report.recognition;
  const auto& pre = report.preprocessing;
  std::printf("images                      %llu (recognized %llu, skipped %llu, failed %llu)\n",
              static_cast<unsigned long long>(report.summary.total),
              static_cast<unsigned long long>(report.summary.recognized),
              static_cast<unsigned long long>(report.summary.skipped),
              static_cast<unsigned long long>(report.summary.failed));
  std::printf("model loading (start)       %.2f s\n", seconds(load));
  std::printf("run (first task to close)   %.2f s\n", wall);
  std::printf("images per minute           %.1f (run), %.1f (with model loading)\n",
              n * 60.0 / wall, n * 60.0 / seconds(total));
  std::printf("preprocessing slots busy    %.2f s summed over %zu grants (%.1f s per image)\n",
              seconds(pre.total_held), pre.grants, seconds(pre.total_held) / n);
  std::printf("recognition slot busy       %.2f s = %.0f%% of the run\n", seconds(rec.total_held),
              100.0 * seconds(rec.total_held) / wall);
  std::printf(
      "engine calls                %d (%d asked again with a forced kind), %.2f s, "
      "%.2f s per call\n",
      timed->calls(), timed->second_asks(), seconds(timed->time()),
      seconds(timed->time()) / std::max(1, timed->calls()));
  std::printf("slot held outside engine calls  %.1f ms per grant\n",
              1000.0 * (seconds(rec.total_held) - seconds(timed->time())) /
                  static_cast<double>(std::max<std::size_t>(rec.grants, 1)));
  std::printf(
      "engine call median         %s while images were being prepared (%zu calls), %s "
      "after (%zu calls)\n",
      median_of(timed->alongside()).c_str(), timed->alongside().size(),
      median_of(timed->alone()).c_str(), timed->alone().size());
  std::printf("waiting for the recognition slot: %.2f s summed, %.2f s per grant\n",
              seconds(rec.total_wait), seconds(rec.total_wait) / static_cast<double>(rec.grants));
  const double in_tasks =
      seconds(pre.total_wait + pre.total_held + rec.total_wait + rec.total_held);
  std::printf("share of image-task time spent waiting for the recognition slot  %.0f%%\n",
              100.0 * seconds(rec.total_wait) / in_tasks);
  std::printf("overlap of preprocessing and recognition  %.2f s (stage busy sum minus run time)\n",
              seconds(pre.total_held + rec.total_held) - wall);
  std::printf("CPU time of the run         %.1f s (%.2f s per image, %.1f cores on average)\n",
              cpu_seconds(usage) - cpu_seconds(before),
              (cpu_seconds(usage) - cpu_seconds(before)) / n,
              (cpu_seconds(usage) - cpu_seconds(before)) / seconds(total));
  std::printf("peak resident memory        %.0f MiB\n", usage.ru_maxrss / 1024.0);

  const auto accuracy = check_rows(store.read_rows(id), images);
  std::printf(
      "rows matching the ground truth  passports %d/%d (MRZ valid, number right), "
      "permits %d/%d (number right)\n",
      accuracy.passports_right, accuracy.passports, accuracy.permits_right, accuracy.permits);

  return report.summary.failed == 0 ? 0 : 2;
}
