// Peak memory of a recognition run over very large photos mixed with ordinary ones, with the real
// text models: the process's peak resident size before the run and after it, and the run's time.
//
//   build/bench/bench_desktop_run_memory [--large N] [--small N] [--large-mp MP] [--no-gate]
//                                        [--photos DIR]
//
// Defaults: 4 photos of 192 MP (16000 x 12000) and 8 of 12 MP. --no-gate lets every photo into
// preprocessing whatever its size (the run without the large-image slot), for comparison; run the
// program once per mode, since the peak of a process only grows. The photos are written once into
// DIR (default build/bench/run-memory-photos) by a child process of this program, so their making
// does not count in the peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lib/app_fixture.hpp"
#include "lib/flags.hpp"
#include "processing/start.hpp"
#include "processing/views.hpp"
#include "qjv/engine.hpp"
#include "qjv/project.hpp"

namespace {

using namespace qjv;

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A page-like photo: a light card with dark text bars and some grain, so the JPEG is not trivial.
bool write_photo(const std::filesystem::path& path, int width, int height, int seed) {
  cv::Mat page(600, 800, CV_8UC3, cv::Scalar(200, 190, 180));
  cv::rectangle(page, {60, 60}, {740, 540}, cv::Scalar(240, 240, 240), cv::FILLED);
  for (int i = 0; i < 12; ++i) {
    cv::rectangle(page, {100, 100 + i * 35}, {300 + (seed * 37 + i * 53) % 400, 115 + i * 35},
                  cv::Scalar(40, 40, 40), cv::FILLED);
  }
  cv::Mat photo;
  cv::resize(page, photo, {width, height}, 0, 0, cv::INTER_LINEAR);
  page.release();
  cv::Mat grain(height, width, CV_8UC3);
  cv::randu(grain, 0, 12);
  photo += grain;
  grain.release();
  std::vector<uchar> jpeg;
  if (!cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85})) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  return static_cast<bool>(out);
}

struct PhotoPlan {
  std::filesystem::path path;
  int width;
  int height;
};

// Writes the missing photos in a child process, whose memory is not this process's peak.
bool ensure_photos(const std::vector<PhotoPlan>& plan) {
  std::vector<const PhotoPlan*> missing;
  for (const auto& p : plan) {
    if (!std::filesystem::exists(p.path)) missing.push_back(&p);
  }
  if (missing.empty()) return true;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    int seed = 0;
    for (const auto* p : missing) {
      std::fprintf(stderr, "writing %s (%d x %d)\n", p->path.filename().c_str(), p->width,
                   p->height);
      const auto part = std::filesystem::path(p->path).concat(".part");
      if (!write_photo(part, p->width, p->height, ++seed)) _exit(1);
      std::filesystem::rename(part, p->path);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv,
                                "bench_desktop_run_memory [--large N] [--small N] [--large-mp MP] "
                                "[--no-gate] [--photos DIR]",
                                {"--large", "--small", "--large-mp", "--photos"}, {"--no-gate"});
  const int large = flags.integer("--large", 4);
  const int small = flags.integer("--small", 8);
  const double large_mp = flags.number("--large-mp", 192);
  const bool gate = !flags.has("--no-gate");
  const std::filesystem::path photos = flags.text(
      "--photos",
      (std::filesystem::path(QJV_BENCH_RESOURCES).parent_path() / "bench" / "run-memory-photos")
          .string());
  // 4:3 like a phone camera.
  const int large_h = static_cast<int>(std::sqrt(large_mp * 1e6 * 3 / 4));
  const int large_w = large_h * 4 / 3;
  std::filesystem::create_directories(photos);
  std::vector<PhotoPlan> plan;
  for (int i = 0; i < large; ++i) {
    plan.push_back(
        {photos / fmt::format("large_{}x{}_{}.jpg", large_w, large_h, i), large_w, large_h});
  }
  for (int i = 0; i < small; ++i) {
    plan.push_back({photos / fmt::format("small_4000x3000_{}.jpg", i), 4000, 3000});
  }
  if (!ensure_photos(plan)) {
    std::fprintf(stderr, "writing the photos failed\n");
    return 1;
  }

  const auto fixture = bench::BenchApp::create("run-memory");
  if (!fixture) return 1;
  const auto& state = fixture->state;

  const std::string id = "bench";
  std::vector<std::filesystem::path> paths;
  for (const auto& p : plan)
    paths.push_back(p.path);
  const auto stored_bytes = bench::store_photos(*state->store, id, paths);
  if (!stored_bytes) return 1;

  const RunEnvironment env = bench::run_environment();
  bench::FinishedRun finished;
  StartOptions options;
  options.env = &env;
  if (!gate) options.large_image_pixels = std::numeric_limits<std::uint64_t>::max();
  options.on_finished = finished.callback();

  std::printf(
      "photos: %d of %d x %d (%.0f MP) and %d of 4000 x 3000 (12 MP), %.1f MB stored; "
      "large-image slot %s; %u cores\n",
      large, large_w, large_h, large_w * static_cast<double>(large_h) / 1e6, small,
      static_cast<double>(*stored_bytes) / 1e6, gate ? "on" : "OFF",
      std::thread::hardware_concurrency());
  const double before = peak_rss_mib();
  const auto t0 = std::chrono::steady_clock::now();
  auto started = start_processing(fixture->app, *state, id, options);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const RunReport report = finished.wait();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto status = get_status(*state, id);
  std::printf(
      "run: %.1f s, %llu images, %llu preprocessed, %llu failed, %zu went through the "
      "large-image slot\n",
      secs, static_cast<unsigned long long>(status.total),
      static_cast<unsigned long long>(status.preprocessed),
      static_cast<unsigned long long>(status.failed), report.large_images.grants);
  std::printf("peak resident memory: %.0f MiB before the run, %.0f MiB after it\n", before,
              peak_rss_mib());
  return 0;
}
