// Time of each analysis step and of preprocess_document on phone photographs (12 megapixels) and
// flat scans, median of N runs per image.
//
//   build/bench/bench_preprocess [--samples DIR] [--runs N] [--threads N]
//
// Without --samples it draws the samples once with tools/samples/generate into
// build/bench/preprocess_samples/{photos,scans}: 6 mixed documents photographed at 4032 x 3024
// with every degradation, and the same 6 documents as clean scans of 1500 pixels on the longer
// side.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "image/image.hpp"
#include "preprocess/doc_features/mrz_band.hpp"
#include "preprocess/doc_features/red_bar.hpp"
#include "preprocess/face/face.hpp"
#include "preprocess/pipeline.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace qjv;

namespace {

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool generate(const fs::path& dir, const std::vector<std::string>& extra) {
  if (fs::exists(dir / "manifest.json")) return true;
  std::vector<std::string> args{"/usr/bin/python3",
                                std::string(QJV_SOURCE_DIR) + "/tools/samples/generate",
                                "--out",
                                dir.string(),
                                "--kind",
                                "mixed",
                                "--count",
                                "6",
                                "--seed",
                                "7"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::fprintf(stderr, "drawing samples into %s\n", dir.c_str());
  return run(args);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Wall-clock time, and the CPU time of all threads of the process (which a loaded machine
// inflates far less); medians of `runs`.
struct Timing {
  double wall = 0.0;
  double cpu = 0.0;
};

Timing measure(int runs, const std::function<void()>& fn) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double c0 = process_cpu_ms();
    const auto a = std::chrono::steady_clock::now();
    fn();
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    cpu.push_back(process_cpu_ms() - c0);
  }
  return {median(wall), median(cpu)};
}

const char* const kSteps[] = {"decode",  "face_orient", "mrz_band",
                              "red_bar", "detect_face", "preprocess"};

void bench_set(const char* title, const fs::path& dir, int runs) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto ext = e.path().extension();
    if ((ext == ".png" || ext == ".jpg") &&
        e.path().string().find(".clean.") == std::string::npos) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::printf("\n%s (%s), median of %d runs, ms: wall (CPU of all threads)\n", title, dir.c_str(),
              runs);
  std::printf("  %-18s %11s", "image", "size");
  for (const char* s : kSteps)
    std::printf(" %17s", s);
  std::printf("  class\n");
  std::map<std::string, std::vector<double>> wall, cpu;
  for (const auto& f : files) {
    auto img = read_image_file(f);
    if (!img) continue;
    const cv::Mat image = *img;
    PreparedImage prepared;
    std::map<std::string, Timing> t;
    t["decode"] = measure(runs, [&] { (void)read_image_file(f); });
    t["face_orient"] = measure(runs, [&] { (void)estimate_face_orientation(image); });
    t["mrz_band"] = measure(runs, [&] { (void)detect_mrz_band(image, kMrzMinThicknessInput); });
    t["red_bar"] = measure(runs, [&] { (void)measure_red_bar(image); });
    t["detect_face"] = measure(runs, [&] { (void)detect_face(image); });
    t["preprocess"] =
        measure(runs, [&] { prepared = preprocess_document(image, PreprocessConfig{}); });
    std::printf("  %-18s %5dx%-5d", f.stem().c_str(), image.cols, image.rows);
    for (const char* s : kSteps) {
      std::printf(" %7.1f (%7.1f)", t[s].wall, t[s].cpu);
      wall[s].push_back(t[s].wall);
      cpu[s].push_back(t[s].cpu);
    }
    std::printf("  %s %ux%u\n", std::string(document_class_name(prepared.document_class)).c_str(),
                prepared.width, prepared.height);
  }
  std::printf("  %-30s", "median over the images");
  for (const char* s : kSteps)
    std::printf(" %7.1f (%7.1f)", median(wall[s]), median(cpu[s]));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path samples = fs::path(QJV_BENCH_RESOURCES).parent_path() / "bench" / "preprocess_samples";
  int runs = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--samples") == 0) samples = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) cv::setNumThreads(std::atoi(argv[i + 1]));
  }
  if (!generate(samples / "photos", {"--size", "12mp", "--degrade", "all"}) ||
      !generate(samples / "scans", {"--size", "1500"})) {
    std::fprintf(stderr, "could not draw the samples\n");
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("threads of the data-parallel pool: %d\n", cv::getNumThreads());
  (void)load_face_model();  // built once per thread; not part of any step's time
  bench_set("Phone photographs, 12 MP", samples / "photos", runs);
  bench_set("Flat scans", samples / "scans", runs);
  return 0;
}
