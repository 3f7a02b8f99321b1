// Times the text models per prepared image: detection, recognition and the whole recognize, at
// several intra-op thread counts, with and without spinning. Prints median and 90th percentile.
//
//   bench_ppocr [--samples DIR] [--models DIR] [--count N] [--reps N] [--threads 1,2,8]
//               [--spinning off|on|both] [--spin-us N] [--optimization all|extended|basic|disabled]
//               [--profile PREFIX] [--lines]
//
// --spin-us bounds the spinning of idle pool threads to N microseconds; --profile writes the
// runtime's per-operator timings of each session to PREFIX-t<threads>-<model>_<date>.json.
//
// Without --samples it renders N clean passport pages (2044 px, tools/samples) into
// build/bench/ppocr-samples. The whole recognize reads each page as the application hands it
// over, a prepared copy in JPEG at the pipeline's quality, so its decode is the real one.
// --lines prints what was read from each image (made-up data).
#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/flags.hpp"
#include "qjv/engine.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The initial values are also the defaults of the command line: main hands most of them back to
// the flag parser as the fallback.
struct Args {
  fs::path samples;
  fs::path models = fs::path(QJV_BENCH_RESOURCES) / "ppocr";
  int count = 10;
  int reps = 3;
  std::vector<int> threads = {1, 2, 8};
  std::vector<bool> spinning = {false};
  qjv::GraphOptimization optimization = qjv::GraphOptimization::All;
  bool lines = false;
  std::string profile;
  int spin_us = 0;
};

// Splits at commas: "1,2,8" is cut at positions 1 and 3 and gives 1, 2 and 8. The last piece has
// no comma after it, so substr gets a huge count and stops at the end of the string. The loop also
// runs with pos equal to the size, so an empty piece still counts, and atoi turns it into 0: "4,"
// gives 4 and 0.
std::vector<int> parse_ints(const std::string& s) {
  std::vector<int> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    const size_t comma = s.find(',', pos);
    out.push_back(std::atoi(s.substr(pos, comma - pos).c_str()));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// CPU time of all the process's threads: what the work costs, which a busy machine inflates far
// less than the wall clock.
double cpu_ms() {
  // The process clock adds up the time of all threads, so a difference of two readings can exceed
  // the wall time between them.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stat {
  double median, p90;
};

// Takes a copy because it sorts, which leaves the caller's times in measuring order. No times give
// zeros instead of an index into an empty vector.
Stat stats(std::vector<double> v) {
  if (v.empty()) return {0, 0};
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) {
    // Interpolates between neighbouring ranks. With 30 times the median sits at 0.5 * 29 = 14.5,
    // halfway between elements 14 and 15, and p90 at 26.1, a tenth of the way from element 26 to
    // element 27.
    const double pos = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    // The cap matters when pos falls on the last element, as with a single time, where lo and hi
    // are both 0.
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
  };
  return {at(0.5), at(0.9)};
}

std::vector<fs::path> sample_images(const Args& args) {
  fs::path dir = args.samples;
  if (dir.empty()) {
    dir = fs::path(QJV_BENCH_RESOURCES).parent_path() / "bench" / "ppocr-samples";
    const std::string cmd =
        fmt::format("/usr/bin/python3 '{}/tools/samples/generate' --out '{}' --count {} --seed 7",
                    QJV_SOURCE_DIR, dir.string(), args.count);
    // Ends the whole process on failure, so main only has to deal with an empty list.
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "sample generation failed: %s\n", cmd.c_str());
      std::exit(1);
    }
  }
  std::vector<fs::path> images;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto ext = e.path().extension();
    // The comparison is case-sensitive, so a file ending in .PNG is left out. Names containing
    // ".clean." are skipped as well.
    if ((ext == ".png" || ext == ".jpg") &&
        e.path().filename().string().find(".clean.") == std::string::npos)
      images.push_back(e.path());
  }
  // Directory order is unspecified. Sorting before the cut makes the same folder and count select
  // the same images each time.
  std::sort(images.begin(), images.end());
  if (static_cast<int>(images.size()) > args.count) images.resize(args.count);
  return images;
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(
      argc, argv,
      "bench_ppocr [--samples DIR] [--models DIR] [--count N] [--reps N] [--threads 1,2,8] "
      "[--spinning off|on|both] [--spin-us N] [--optimization all|extended|basic|disabled] "
      "[--profile PREFIX] [--lines]",
      {"--samples", "--models", "--count", "--reps", "--threads", "--spinning", "--optimization",
       "--spin-us", "--profile"},
      {"--lines"});
  Args args;
  args.samples = flags.text("--samples");
  args.models = flags.text("--models", args.models.string());
  args.count = flags.integer("--count", args.count);
  // At least one repetition, so the vectors of times are not empty when the mean number of boxes
  // is divided by their size.
  args.reps = std::max(1, flags.integer("--reps", args.reps));
  if (flags.has("--threads")) args.threads = parse_ints(flags.text("--threads"));
  const std::string spinning = flags.text("--spinning", "off");
  // A word other than "on" or "both" means off; it is not reported as an error.
  args.spinning = spinning == "on"     ? std::vector<bool>{true}
                  : spinning == "both" ? std::vector<bool>{false, true}
                                       : std::vector<bool>{false};
  const std::string optimization = flags.text("--optimization", "all");
  // An unknown level falls back to All in the same way.
  args.optimization = optimization == "disabled"   ? qjv::GraphOptimization::Disabled
                      : optimization == "basic"    ? qjv::GraphOptimization::Basic
                      : optimization == "extended" ? qjv::GraphOptimization::Extended
                                                   : qjv::GraphOptimization::All;
  args.spin_us = flags.integer("--spin-us", args.spin_us);
  args.profile = flags.text("--profile");
  args.lines = flags.has("--lines");

  const auto images = sample_images(args);
  // The heading and the warm-up both use the first decoded image, so an empty list has to stop
  // here.
  if (images.empty()) {
    std::fprintf(stderr, "no images\n");
    return 1;
  }
  // Decoded up front and kept in memory, so the detection and recognition times contain no file
  // reading.
  std::vector<cv::Mat> decoded;
  for (const auto& p : images) {
    auto rgb = qjv::read_image_file(p);
    if (!rgb) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), rgb.error().c_str());
      return 1;
    }
    decoded.push_back(*rgb);
  }
  // The prepared copies recognize reads, as the run writes them.
  const fs::path prepared_dir = fs::temp_directory_path() / "qjv-bench-ppocr-prepared";
  fs::create_directories(prepared_dir);
  std::vector<fs::path> prepared;
  for (size_t i = 0; i < images.size(); ++i) {
    // Only the extension changes: passport_0000.png becomes passport_0000.pp.jpg in the temporary
    // folder, and the sample folder is not written to.
    prepared.push_back(prepared_dir / images[i].filename().replace_extension("pp.jpg"));
    // A default-constructed configuration supplies the quality, so the copies follow that default
    // when it changes.
    if (auto w = qjv::write_jpeg(prepared.back(), decoded[i], qjv::PreprocessConfig{}.jpeg_quality);
        !w) {
      std::fprintf(stderr, "%s: %s\n", prepared.back().c_str(), w.error().c_str());
      return 1;
    }
  }
  const fs::path folder = args.models;
  std::printf("%zu images (%dx%d first), %d repetitions each\n", images.size(), decoded[0].cols,
              decoded[0].rows, args.reps);
  std::printf("%-22s %18s %18s %18s %6s %14s\n", "config", "detect med/p90", "recognise med/p90",
              "recognize med/p90", "boxes", "recognize CPU");

  for (bool spin : args.spinning) {
    for (int threads : args.threads) {
      // Read afresh for each configuration, then overridden field by field. Whatever is not
      // assigned below keeps the value that was read, including the profile prefix when --profile
      // is not given.
      qjv::TextModelSettings settings = qjv::read_text_model_settings();
      settings.session.intra_op_threads = threads;
      settings.session.allow_spinning = spin;
      settings.session.spin_duration_us = args.spin_us;
      settings.session.optimization = args.optimization;
      if (!args.profile.empty())
        settings.session.profile_prefix = fmt::format("{}-t{}-", args.profile, threads);
      // The thread count and spinning go in when the engine is loaded, so each combination loads
      // its own. It is released at the end of the iteration, before the next one loads.
      auto engine = qjv::load_ppocr_engine(folder, settings);
      if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().c_str());
        return 1;
      }
      // The first star unwraps the result, the second the pointer inside it. The reference is
      // valid only as long as engine is in scope.
      auto& e = **engine;
      // Warm-up: the first run of a session allocates its buffers.
      (void)qjv::ppocr_recognize(e, decoded[0]);

      // One entry per image and repetition; the vectors start empty for each configuration, so
      // rows do not mix.
      std::vector<double> det_ms, rec_ms, whole_ms, whole_cpu_ms;
      size_t boxes_total = 0;
      for (int rep = 0; rep < args.reps; ++rep) {
        for (size_t i = 0; i < images.size(); ++i) {
          auto t0 = Clock::now();
          auto boxes = qjv::detect_text(decoded[i], e.detection);
          det_ms.push_back(ms_since(t0));
          if (!boxes) {
            std::fprintf(stderr, "%s\n", boxes.error().c_str());
            return 1;
          }
          boxes_total += boxes->size();
          t0 = Clock::now();
          // Works on the boxes just detected, so its time depends on how many were found but does
          // not include finding them.
          auto lines = qjv::recognize_boxes(decoded[i], *boxes, e.recognition, e.dictionary);
          rec_ms.push_back(ms_since(t0));
          if (!lines) {
            std::fprintf(stderr, "%s\n", lines.error().c_str());
            return 1;
          }
          // Sits after both stage timers have stopped and before the next one starts, so the extra
          // recognition and printing are not timed. Limited to the first repetition and first
          // thread count; with --spinning both the text still appears once per spin setting.
          if (args.lines && rep == 0 && threads == args.threads.front()) {
            std::printf("-- %s\n", images[i].filename().c_str());
            for (const auto& b : *boxes) {
              // Boxes go in one at a time so that each text can be printed beside its own box. A
              // failure or an empty result prints as a blank.
              auto one = qjv::recognize_boxes(decoded[i], {b}, e.recognition, e.dictionary);
              std::printf("   [%4u %4u %4u %4u] tw %4u  %s\n", b.x0, b.y0, b.x1, b.y1,
                          qjv::make_recognition_crop(decoded[i], b).width,
                          one && !one->empty() ? one->front().c_str() : "");
            }
          }
          t0 = Clock::now();
          // Read next to the wall clock so that both cover the same call. With several threads
          // busy the CPU figure can be the larger one.
          const double c0 = cpu_ms();
          auto r = e.recognize(prepared[i].string(), "", qjv::DocumentClass::Unknown, std::nullopt,
                               0.0f);
          whole_ms.push_back(ms_since(t0));
          whole_cpu_ms.push_back(cpu_ms() - c0);
        }
      }
      const Stat d = stats(det_ms), r = stats(rec_ms), w = stats(whole_ms),
                 wc = stats(whole_cpu_ms);
      // The boxes column is a mean per image: 10 images in 3 repetitions make 30 detections, so
      // 600 boxes in total print as 20.0. CPU time is given as a median only.
      std::printf("%-22s %8.0f /%6.0f ms %8.0f /%6.0f ms %8.0f /%6.0f ms %6.1f %8.0f ms\n",
                  fmt::format("threads {} spin {}", threads, spin ? "on" : "off").c_str(), d.median,
                  d.p90, r.median, r.p90, w.median, w.p90,
                  static_cast<double>(boxes_total) / static_cast<double>(det_ms.size()), wc.median);
      // Shows each row as soon as its configuration is done, even when the output goes to a pipe
      // or file.
      std::fflush(stdout);
    }
  }
  return 0;
}
