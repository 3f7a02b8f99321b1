// preprocess_document on phone photographs (12 megapixels): median and 90th percentile of the
// whole call, and each step's share of the time, with the data-parallel pool on one thread unless
// --threads says otherwise.
//
//   build/bench/bench_preprocess_steps [--samples DIR] [--runs N] [--threads N]
//
// Without --samples it uses (and draws once, with tools/samples/generate) the photographs of
// build/bench/preprocess_samples/photos: 6 mixed documents at 4032 x 3024 with every degradation.
// The step shares come from running the pipeline's steps one by one in its order on the same
// images. Times are the calling thread's CPU time: with the pool on one thread every step runs
// there, and on a shared machine the wall clock mostly measures waiting for a core (it is printed
// too).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "image/image.hpp"
#include "preprocess/doc_features/classify.hpp"
#include "preprocess/doc_features/mrz_band.hpp"
#include "preprocess/doc_features/red_bar.hpp"
#include "preprocess/face/face.hpp"
#include "preprocess/pipeline.hpp"
#include "preprocess/pipeline_steps.hpp"

// POSIX leaves this declaration to the program. posix_spawn gets it below so that the sample
// generator inherits the environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace qjv;

namespace {

// The calling thread's CPU time in milliseconds.
double cpu_ms() {
  // Work that the pool does on other threads is not in this clock. With --threads above 1 the CPU
  // figures therefore cover only the calling thread's part.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Only differences of two readings have a meaning; the steady clock is unaffected by changes of
// the system time.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// manifest.json marks a set as already drawn, and its contents are not compared with the arguments
// below. After changing those, the directory must be removed for new samples to appear. A
// directory without the file is drawn into, also when it came from --samples.
bool draw_samples(const fs::path& dir) {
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
                                "7",
                                "--size",
                                "12mp",
                                "--degrade",
                                "all"};
  // Holds pointers into the strings of args, which must stay alive and unchanged until the process
  // has been spawned.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  // The argument array has to end with a null pointer.
  argv.push_back(nullptr);
  std::fprintf(stderr, "drawing samples into %s\n", dir.c_str());
  pid_t pid = 0;
  // Does not search PATH, hence the absolute path of the interpreter. Failure is reported as a
  // nonzero return value.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waits for the generator to finish. Only a normal exit with status 0 counts as success; an end
  // by a signal does not.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Picks the sample at index q * n rounded down, at most the last one. Of 30 calls 0.9 takes index
// 27, the 28th smallest; no value is interpolated.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  return v[i];
}

// The pipeline's steps in its order, each timed; mirrors preprocess_document.
void time_steps(const cv::Mat& input, const PreprocessConfig& c,
                std::vector<std::pair<std::string, double>>& out) {
  double t = cpu_ms();
  const auto lap = [&](const char* name) {
    // Read once and used both as the end of this step and the start of the next, so the steps join
    // without a gap.
    const double now = cpu_ms();
    out.emplace_back(name, now - t);
    t = now;
  };
  const FaceOrientation face = estimate_face_orientation(input);
  lap("face orientation");
  const MrzBand band = detect_mrz_band(input, kMrzMinThicknessInput);
  lap("mrz band");
  const float red = measure_red_bar(input);
  lap("red bar");
  // Classification is not timed separately and counts towards orient_page. A band without a side
  // enters it with score 0.
  const Classification cls =
      classify_document(band.side ? band.score : 0.0f, red, face, static_cast<uint32_t>(input.cols),
                        static_cast<uint32_t>(input.rows));
  // Needs the face and band found on the unturned input, so it comes before the steps that change
  // the page.
  cv::Mat cur = orient_page(input, face, band);
  lap("orient_page");
  cur = deskew_page(cur, c.deskew_scale, c.deskew_max_angle);
  lap("deskew_page");
  cur = split_spread(cur);
  lap("split_spread");
  cur = crop_to_content(cur);
  lap("crop_to_content");
  const auto passport_bottom = find_passport_mrz_bottom(cur, cls.document_class);
  lap("passport mrz bottom");
  // Kept apart from passport_bottom, which remains in the coordinates of the page before resizing.
  std::optional<uint32_t> mrz_bottom = passport_bottom;
  const int old_height = cur.rows;
  cur = limit_max_side(cur, c.max_side);
  if (passport_bottom && cur.rows != old_height) {
    // Scales the row with the page: row 2000 at a height of 2400 becomes 1333 at a height of 1600.
    mrz_bottom = static_cast<uint32_t>(round_half_away(static_cast<float>(*passport_bottom) *
                                                       static_cast<float>(cur.rows) / old_height));
  }
  lap("limit_max_side");
  cur = smooth_bilateral(cur, c.bilateral_radius, c.bilateral_sigma_a, c.bilateral_sigma_b);
  lap("smooth_bilateral");
  cur = correct_illumination(cur);
  lap("correct_illumination");
  cur = equalize_luma(cur, c.clahe_clip_limit, c.clahe_tiles);
  lap("equalize_luma");
  cur = sharpen_luma(cur, c.sharpen_amount, c.sharpen_sigma);
  lap("sharpen_luma");
  cur = compress_highlight_tones(cur, c.highlight_knee, c.highlight_ceiling);
  lap("compress_highlights");
  // For other classes the page passes unchanged, yet the lap is still recorded, so every step has
  // the same number of entries.
  if (cls.document_class == DocumentClass::TaiwanPassport) cur = half_page_split(cur, mrz_bottom);
  lap("half_page_split");
  cur = card_crop(cur, cls.document_class);
  lap("card_crop");
  cur = face_anchored_trim(cur);
  lap("face_anchored_trim");
  // Comes last because the crops before it still change the page size.
  cur = fit_size_quantum(cur, c.max_side, c.size_quantum);
  lap("fit_size_quantum");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path samples =
      fs::path(QJV_BENCH_RESOURCES).parent_path() / "bench" / "preprocess_samples" / "photos";
  int runs = 5;
  int threads = 1;
  // Reads flag and value in pairs; an unknown flag is passed over along with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--samples") == 0) samples = argv[i + 1];
    // atoi gives 0 for text that is not a number, and the lower bound turns that into one run.
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
  }
  // Must succeed before the directory is listed below.
  if (!draw_samples(samples)) {
    std::fprintf(stderr, "could not draw the samples\n");
    return 1;
  }
  // Set before the first timed call, so that all of them run with the same pool.
  cv::setNumThreads(threads);
  (void)load_face_model();  // built once per thread; not part of any call

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(samples)) {
    const auto ext = e.path().extension();
    // Files with ".clean." in their path are left out of the timing.
    if ((ext == ".png" || ext == ".jpg") && e.path().string().find(".clean.") == std::string::npos)
      files.push_back(e.path());
  }
  // The directory iterator promises no order; sorted files give the same rows in each run.
  std::sort(files.begin(), files.end());

  std::vector<double> whole;
  std::vector<double> whole_wall;
  // First appearance gives the pipeline's order, which the map, sorted by name, does not keep.
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> steps;
  std::printf("preprocess_document, %d runs per image, pool threads %d\n", runs, threads);
  for (const auto& f : files) {
    auto img = read_image_file(f);
    // An unreadable image gets no row and adds nothing to the totals.
    if (!img) continue;
    // CPU times of this image alone, for its own row; they join whole after the runs, while wall
    // times go straight into the common list.
    std::vector<double> mine;
    PreparedImage p;
    for (int r = 0; r < runs; ++r) {
      const double a = cpu_ms();
      const double w = wall_ms();
      p = preprocess_document(*img, PreprocessConfig{});
      mine.push_back(cpu_ms() - a);
      whole_wall.push_back(wall_ms() - w);
      std::vector<std::pair<std::string, double>> laps;
      // Runs outside the timed span of the whole call and measures itself, on the same image.
      time_steps(*img, PreprocessConfig{}, laps);
      for (const auto& [name, ms] : laps) {
        if (steps.find(name) == steps.end()) order.push_back(name);
        steps[name].push_back(ms);
      }
    }
    whole.insert(whole.end(), mine.begin(), mine.end());
    std::printf("  %-16s %4dx%-4d -> %4ux%-4u %-14s median CPU %7.1f ms\n", f.stem().c_str(),
                img->cols, img->rows, p.width, p.height,
                std::string(document_class_name(p.document_class)).c_str(), quantile(mine, 0.5));
  }
  std::printf("all calls, CPU time: median %.1f ms, 90th percentile %.1f ms (%zu calls)\n",
              quantile(whole, 0.5), quantile(whole, 0.9), whole.size());
  std::printf("all calls, wall clock: median %.1f ms, 90th percentile %.1f ms\n",
              quantile(whole_wall, 0.5), quantile(whole_wall, 0.9));
  // CPU time of all steps over all images, the base of the percentages below.
  double total = 0.0;
  for (const auto& name : order)
    for (double v : steps[name])
      total += v;
  std::printf("share of each step (mean over the step-by-step runs):\n");
  for (const auto& name : order) {
    double sum = 0.0;
    for (double v : steps[name])
      sum += v;
    // The mean is per run and image, while the share compares sums, so slow images weigh more in
    // it.
    std::printf("  %-22s %7.1f ms  %5.1f %%\n", name.c_str(), sum / steps[name].size(),
                total > 0 ? 100.0 * sum / total : 0.0);
  }
  return 0;
}
