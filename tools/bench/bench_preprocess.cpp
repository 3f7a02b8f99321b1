// Time of preprocess_document on phone photographs (12 megapixels) and flat scans: median and 90th
// percentile of the whole call, each pipeline step's share, and the analysis steps on their own.
//
//   build/bench/bench_preprocess [--samples DIR] [--runs N] [--threads N] [--save DIR]
//
// Without --samples it draws the samples once with tools/samples/generate into
// build/bench/preprocess_samples/{photos,scans}: 6 mixed documents photographed at 4032 x 3024
// with every degradation, and the same 6 documents as clean scans of 1500 pixels on the longer
// side. The data-parallel pool runs on one thread unless --threads says otherwise. Every time is
// given as CPU time of all threads of the process and as wall clock: on a shared machine the wall
// clock mostly measures waiting for a core. The step shares come from running the pipeline's steps
// one by one in its order on the same images. --save writes each prepared image as PNG, so two
// builds can be compared pixel for pixel.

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
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lib/flags.hpp"
#include "lib/samples.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"

namespace fs = std::filesystem;
using namespace qjv;

namespace {

// Takes an actual sample, the one at index q * n rounded down and capped at the last: of 5 values
// 0.5 picks the third smallest, of 10 values 0.9 picks the largest. The vector comes by value, so
// sorting leaves the caller's order alone.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  return v[i];
}

// Averages the two middle values of an even count, where quantile(v, 0.5) takes the upper one: 1,
// 2, 3, 10 give 2.5 here and 3 there.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double cpu_ms() {
  timespec ts{};
  // This clock adds up all threads of the process, so work handed to the pool is included.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The steady clock does not jump when the system time is set. Its zero point has no meaning, so
// only differences of two readings are of use.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds. With several threads at work cpu can exceed wall, as it sums them.
struct Timing {
  double cpu = 0.0;
  double wall = 0.0;
};

// Runs from construction, since the member initializers take the first readings. Each lap returns
// the time since the previous lap, or since construction for the first.
struct Stopwatch {
  double cpu = cpu_ms();
  double wall = wall_ms();
  Timing lap() {
    const double c = cpu_ms();
    const double w = wall_ms();
    const Timing t{c - cpu, w - wall};
    // The readings that end this lap also begin the next one, so no time falls between two laps.
    cpu = c;
    wall = w;
    return t;
  }
};

// Medians over `runs` calls of fn.
Timing measure(int runs, const std::function<void()>& fn) {
  std::vector<double> cpu, wall;
  for (int i = 0; i < runs; ++i) {
    // A fresh watch per call keeps the bookkeeping of the previous round out of the time.
    Stopwatch s;
    fn();
    const Timing t = s.lap();
    cpu.push_back(t.cpu);
    wall.push_back(t.wall);
  }
  // The two medians are taken separately and may stem from different calls.
  return {median(cpu), median(wall)};
}

// The pipeline's steps in its order, each timed; mirrors preprocess_document with the fixed
// configuration (every step switched on).
void time_steps(const cv::Mat& input, const PreprocessConfig& c,
                std::vector<std::pair<std::string, Timing>>& out) {
  // One watch runs through the whole function, so whatever stands between two laps is charged to
  // the later one.
  Stopwatch s;
  const auto lap = [&](const char* name) { out.emplace_back(name, s.lap()); };
  const FaceOrientation face = estimate_face_orientation(input);
  lap("face orientation");
  const MrzBand band = detect_mrz_band(input, kMrzMinThicknessInput);
  lap("mrz band");
  const float red = measure_red_bar(input);
  lap("red bar");
  // Has no lap of its own; its time goes into orient_page. Without a detected band side the MRZ
  // score counts as 0.
  const Classification cls =
      classify_document(band.side ? band.score : 0.0f, red, face, static_cast<uint32_t>(input.cols),
                        static_cast<uint32_t>(input.rows));
  // face and band were measured on the input as it came in, so they are used before any step
  // changes the geometry.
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
  // The row found above refers to the page before limit_max_side and has to follow any change of
  // scale, as half_page_split gets it together with the resized page.
  std::optional<uint32_t> mrz_bottom = passport_bottom;
  const int old_height = cur.rows;
  cur = limit_max_side(cur, c.max_side);
  if (passport_bottom && cur.rows != old_height) {
    // For example, row 2800 of a page 3000 high becomes row 1400 once the page is reduced to 1500.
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
  // The lap is recorded for other classes as well, with next to no time, so each run adds one
  // entry to every step.
  if (cls.document_class == DocumentClass::TaiwanPassport) cur = half_page_split(cur, mrz_bottom);
  lap("half_page_split");
  // Passed by address to card_crop and then on to face_anchored_trim, so the trim has to come
  // after the crop.
  KnownFace face_of_current;
  cur = card_crop(cur, cls.document_class, &face_of_current);
  lap("card_crop");
  cur = face_anchored_trim(cur, face_of_current);
  lap("face_anchored_trim");
  cur = fit_size_quantum(cur, c.max_side, c.size_quantum);
  lap("fit_size_quantum");
}

// Takes .png and .jpg files and passes over those with ".clean." in the path. A directory is
// listed in no particular order, so sorting keeps the rows comparable between runs.
std::vector<fs::path> images_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto ext = e.path().extension();
    if ((ext == ".png" || ext == ".jpg") && e.path().string().find(".clean.") == std::string::npos)
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// These must equal the keys that bench_set fills in its analysis map; a name without a match would
// print as 0.0.
const char* const kAnalysis[] = {"decode", "face_orient", "mrz_band", "red_bar", "detect_face"};

// For each image the whole call and the step-by-step run alternate, then the analysis steps are
// measured alone; the summaries over all images follow at the end. An empty save path means
// nothing is written.
void bench_set(const char* title, const fs::path& dir, int runs, const fs::path& save) {
  const PreprocessConfig config{};
  std::printf("\n%s (%s), %d runs per image\n", title, dir.c_str(), runs);
  std::printf("  %-16s %9s -> %-9s %-14s %21s %21s\n", "image", "input", "prepared", "class",
              "CPU median / p90 ms", "wall median / p90 ms");
  std::vector<double> all_cpu, all_wall;
  // Remembers the steps as they first appear, because the map sorts them by name and would lose
  // the pipeline's order.
  std::vector<std::string> order;
  std::map<std::string, std::vector<Timing>> steps;
  std::map<std::string, std::vector<Timing>> analysis;
  for (const auto& f : images_in(dir)) {
    const auto img = read_image_file(f);
    if (!img) continue;
    // Copies only the matrix header; the pixels stay shared with img.
    const cv::Mat image = *img;
    std::vector<double> cpu, wall;
    PreparedImage p;
    for (int r = 0; r < runs; ++r) {
      Stopwatch s;
      // Overwritten on each run, so the printed row and the saved file show the last result.
      p = preprocess_document(image, config);
      const Timing t = s.lap();
      cpu.push_back(t.cpu);
      wall.push_back(t.wall);
      std::vector<std::pair<std::string, Timing>> laps;
      time_steps(image, config, laps);
      for (const auto& [name, t2] : laps) {
        // Has to be checked before the next line, which creates the entry.
        if (steps.find(name) == steps.end()) order.push_back(name);
        steps[name].push_back(t2);
      }
    }
    all_cpu.insert(all_cpu.end(), cpu.begin(), cpu.end());
    all_wall.insert(all_wall.end(), wall.begin(), wall.end());
    std::printf("  %-16s %4dx%-4d -> %4ux%-4u %-14s %10.1f / %8.1f %10.1f / %8.1f\n",
                f.stem().c_str(), image.cols, image.rows, p.width, p.height,
                std::string(document_class_name(p.document_class)).c_str(), quantile(cpu, 0.5),
                quantile(cpu, 0.9), quantile(wall, 0.5), quantile(wall, 0.9));
    if (!save.empty()) {
      cv::Mat bgr;
      // The prepared image is RGB, while imwrite expects BGR.
      cv::cvtColor(p.image, bgr, cv::COLOR_RGB2BGR);
      cv::imwrite((save / (f.stem().string() + ".png")).string(), bgr);
    }
    // Each of these adds one value per image, the median over its runs, always on the unprepared
    // image.
    analysis["decode"].push_back(measure(runs, [&] { (void)read_image_file(f); }));
    analysis["face_orient"].push_back(
        measure(runs, [&] { (void)estimate_face_orientation(image); }));
    analysis["mrz_band"].push_back(
        measure(runs, [&] { (void)detect_mrz_band(image, kMrzMinThicknessInput); }));
    analysis["red_bar"].push_back(measure(runs, [&] { (void)measure_red_bar(image); }));
    analysis["detect_face"].push_back(measure(runs, [&] { (void)detect_face(image); }));
  }
  // Pools the single calls, not the medians per image: 6 images with 5 runs make 30 values.
  std::printf(
      "preprocess_document, all %zu calls: CPU median %.1f ms, p90 %.1f ms; wall median %.1f "
      "ms, p90 %.1f ms\n",
      all_cpu.size(), quantile(all_cpu, 0.5), quantile(all_cpu, 0.9), quantile(all_wall, 0.5),
      quantile(all_wall, 0.9));
  // Sum over all steps, so the shares printed below add up to 100 % within this set.
  double total = 0.0;
  for (const auto& name : order)
    for (const Timing& t : steps[name])
      total += t.cpu;
  std::printf(
      "share of each step (mean of the step-by-step runs): CPU ms, share of CPU, wall ms\n");
  for (const auto& name : order) {
    double cpu = 0.0, wall = 0.0;
    for (const Timing& t : steps[name]) {
      cpu += t.cpu;
      wall += t.wall;
    }
    // Not zero, since a name enters order only together with its first timing.
    const double n = static_cast<double>(steps[name].size());
    std::printf("  %-22s %8.1f  %5.1f %%  %8.1f\n", name.c_str(), cpu / n,
                total > 0 ? 100.0 * cpu / total : 0.0, wall / n);
  }
  std::printf("analysis steps on their own, median over the images: CPU ms (wall ms)\n");
  // A median of the medians per image, so one unusual image moves it little.
  for (const char* name : kAnalysis) {
    std::vector<double> cpu, wall;
    for (const Timing& t : analysis[name]) {
      cpu.push_back(t.cpu);
      wall.push_back(t.wall);
    }
    std::printf("  %-22s %8.1f (%8.1f)\n", name, median(cpu), median(wall));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv,
                                "bench_preprocess [--samples DIR] [--runs N] [--threads N] "
                                "[--save DIR]",
                                {"--samples", "--runs", "--threads", "--save"});
  const fs::path samples = flags.text(
      "--samples",
      (fs::path(QJV_BENCH_RESOURCES).parent_path() / "bench" / "preprocess_samples").string());
  const fs::path save = flags.text("--save");
  const int runs = std::max(1, flags.integer("--runs", 5));
  const int threads = std::max(1, flags.integer("--threads", 1));
  // The fixed seed gives two builds the same documents to compare.
  const std::string drawn = "--kind mixed --count 6 --seed 7";
  if (!qjv::bench::generate_samples(samples / "photos", drawn + " --size 12mp --degrade all") ||
      !qjv::bench::generate_samples(samples / "scans", drawn + " --size 1500")) {
    std::fprintf(stderr, "could not draw the samples\n");
    return 1;
  }
  // imwrite does not create directories, so they must exist before bench_set saves into them.
  if (!save.empty()) {
    fs::create_directories(save / "photos");
    fs::create_directories(save / "scans");
  }
  // Line buffering shows each image's row as it is done, even through a pipe. It has to be set
  // before the first output to stdout.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  cv::setNumThreads(threads);
  std::printf("threads of the data-parallel pool: %d\n", cv::getNumThreads());
  (void)load_face_model();  // built once per thread; not part of any step's time
  // An empty save path is passed on as it is: joined with "photos" it would no longer be empty,
  // and saving would be switched on.
  bench_set("Phone photographs, 12 MP", samples / "photos", runs,
            save.empty() ? save : save / "photos");
  bench_set("Flat scans", samples / "scans", runs, save.empty() ? save : save / "scans");
  return 0;
}
