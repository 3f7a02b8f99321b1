// A whole recognition run, end to end, on generated 12-megapixel phone photos of passports and
// permits (tools/samples/generate), with the real text models: images per minute, how long the
// images wait for the single recognition permit, how busy each stage is, and peak memory.
//
//   build/bench/bench_desktop_runs [--count N] [--samples DIR]
//
// The photos are generated once into DIR (default build/bench/samples-12mp) and reused. Prints
// no personal data.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/setup.hpp"
#include "processing/start.hpp"
#include "processing/views.hpp"
#include "project/encrypted_file.hpp"
#include "project/project_paths.hpp"
#include "project/result_table.hpp"

namespace {

using namespace qjv;

// A shell that shows nothing.
class QuietShell : public Shell {
 public:
  void emit_event(const std::string&, const nlohmann::json&) override {}
  void notify(const std::string&, const std::string&) override {}
  Status<> open_url(const std::string&) override { return ok(); }
  void open_dialog(const OpenDialogOptions&,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  void save_dialog(const SaveDialogOptions&,
                   std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void message_dialog(const MessageDialogOptions&, std::function<void(bool)> done) override {
    done(false);
  }
  void exit(int) override {}
  void restart() override {}
};

std::vector<std::filesystem::path> ensure_samples(const std::filesystem::path& dir, int count) {
  std::vector<std::filesystem::path> images;
  const int passports = (count + 1) / 2;
  for (const auto& [kind, n] : {std::pair{"passport", passports}, {"permit", count - passports}}) {
    for (int i = 0; i < n; ++i) {
      const auto image = dir / fmt::format("{}_{:04d}.jpg", kind, i);
      if (!std::filesystem::exists(image)) {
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

double seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  int count = 20;
  std::filesystem::path samples =
      std::filesystem::path(QJV_BENCH_RESOURCES).parent_path() / "bench" / "samples-12mp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--count") count = std::atoi(argv[i + 1]);
    if (arg == "--samples") samples = argv[i + 1];
  }
  std::filesystem::create_directories(samples);
  const auto images = ensure_samples(samples, count);

  const auto work =
      std::filesystem::temp_directory_path() / fmt::format("qjv-bench-runs-{}", getpid());
  auto prepared = prepare_app_state(work / "data");
  if (!prepared) {
    std::fprintf(stderr, "%s\n", prepared.error().c_str());
    return 1;
  }
  auto state = prepared.value();
  Runtime runtime;
  QuietShell shell;
  StateRegistry registry;
  registry.register_state(state);
  AppHandle app{registry, shell, runtime};

  const std::string id = "bench";
  std::filesystem::create_directories(images_dir(state->projects_dir, id));
  if (!write_rows(state->projects_dir, id, {}, state->scramble_key)) return 1;
  for (const auto& image : images) {
    std::ifstream in(image, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!write_encrypted(images_dir(state->projects_dir, id) / image.filename(), bytes,
                         state->scramble_key)) {
      return 1;
    }
  }

  RunEnvironment env;
  env.text = read_text_model_settings();
  env.text.ppocr_dir = std::string(QJV_BENCH_RESOURCES) + "/ppocr";
  if (!env.text.ort_dylib_path)
    env.text.ort_dylib_path = *env.text.ppocr_dir + "/libonnxruntime.so";
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<RunReport> report;
  StartOptions options;
  options.env = &env;
  options.on_finished = [&](const RunReport& r) {
    std::lock_guard lock(mutex);
    report = r;
    finished.notify_all();
  };

  const auto t0 = std::chrono::steady_clock::now();
  auto started = start_processing(app, *state, id, options);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const auto load = std::chrono::steady_clock::now() - t0;
  {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return report.has_value(); });
  }
  const auto total = std::chrono::steady_clock::now() - t0;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double n = static_cast<double>(report->summary.total);
  const double wall = seconds(report->wall);
  const auto& rec = report->recognition;
  const auto& pre = report->preprocessing;
  std::printf("images                      %llu (recognized %llu, skipped %llu, failed %llu)\n",
              static_cast<unsigned long long>(report->summary.total),
              static_cast<unsigned long long>(report->summary.recognized),
              static_cast<unsigned long long>(report->summary.skipped),
              static_cast<unsigned long long>(report->summary.failed));
  std::printf("model loading (start)       %.2f s\n", seconds(load));
  std::printf("run (first task to close)   %.2f s\n", wall);
  std::printf("images per minute           %.1f (run), %.1f (with model loading)\n",
              n * 60.0 / wall, n * 60.0 / seconds(total));
  std::printf("preprocessing permits busy  %.2f s summed over %zu grants (%.1f s per image)\n",
              seconds(pre.total_held), pre.grants, seconds(pre.total_held) / n);
  std::printf("recognition permit busy     %.2f s = %.0f%% of the run\n", seconds(rec.total_held),
              100.0 * seconds(rec.total_held) / wall);
  std::printf("waiting for the recognition permit: %.2f s summed, %.2f s per grant\n",
              seconds(rec.total_wait), seconds(rec.total_wait) / static_cast<double>(rec.grants));
  const double in_tasks =
      seconds(pre.total_wait + pre.total_held + rec.total_wait + rec.total_held);
  std::printf("share of image-task time spent waiting for the recognition permit  %.0f%%\n",
              100.0 * seconds(rec.total_wait) / in_tasks);
  std::printf("overlap of preprocessing and recognition  %.2f s (stage busy sum minus run time)\n",
              seconds(pre.total_held + rec.total_held) - wall);
  std::printf("peak resident memory        %.0f MiB\n", usage.ru_maxrss / 1024.0);

  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return report->summary.failed == 0 ? 0 : 2;
}
