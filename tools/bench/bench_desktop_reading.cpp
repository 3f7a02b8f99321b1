// The whole reading of a run (decode, preprocess_document, the prepared JPEG, recognize_image with
// its re-classification, result mapping) against the ground truth of generated samples (--samples,
// a folder of tools/samples/generate) and of real passport pages (--specimens, a folder holding
// images/ and truth.json with the two MRZ lines of each), and where each passport loss happened:
//   class    the row has the wrong kind, or the image was skipped;
//   turn     the prepared image is turned: a quarter or half turn of it gives the MRZ lines;
//   crop     the models read the MRZ on the plain image but see no MRZ-like line on the prepared;
//   prepared the plain image's lines hold an MRZ line exactly, the prepared image's do not;
//   rules    the prepared image's lines hold both MRZ lines exactly, the row does not;
//   models   neither image's lines hold them exactly.
// "plain better" counts passports whose row has no exact MRZ although the plain image's lines
// hold both lines exactly: the reading lost what the same models read on the plain image.
//
//   tools/samples/generate --out DIR --suite realistic --count 100 --seed 9001
//   build/bench/bench_desktop_reading [--samples DIR] [--specimens DIR] [--threads N]
//                                     [--show losses|all] [--models DIR] [--keep DIR]
//                                     [--no-reread]
//
// Per set it prints: both MRZ lines exact and MRZ characters right (passports), permit numbers,
// rows that are wrong and carry no review flag, median and 90th percentile seconds, CPU seconds
// per image (the whole process, model threads included), model passes per image (mean and
// maximum; see ReadingCounts) and where the CPU time went. --threads sets the models' threads per
// operator; without it the models run as the application runs them.
//
// Doubtful Chinese names are read again by the system text recogniser (Tesseract), as a run does;
// per kind the bench prints names exact, wrong without name_review and flagged, and the time the
// re-reading took per row read again and per image (wall and process CPU seconds of the
// recogniser's calls, the crop left out). --no-reread reads without it.
//
// --models reads with another prepared model folder (det.onnx, rec.onnx, dict.json), to compare
// forms of the recogniser written by tools/prepare-models. --keep writes the prepared image of
// every passport whose row has no exact MRZ, and of every document whose Chinese name is not
// exact, into DIR, under the sample's name.
//
// Prints rates and stage names; --show prints made-up MRZ lines and names of the samples only.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lib/flags.hpp"
#include "lib/load.hpp"
#include "lib/samples.hpp"
#include "lib/tally.hpp"
#include "lib/text_models.hpp"
#include "qjv/engine.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"
#include "qjv/recognition.hpp"
#include "qjv/text.hpp"
#include "vlm/text_lines.hpp"

namespace fs = std::filesystem;

namespace {

using qjv::bench::Tally;

std::string get(const qjv::ResultRow& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

// The smallest edit distance from `want` to the MRZ-character form of any line.
size_t best_distance(const std::vector<std::string>& lines, const std::string& want) {
  size_t best = want.size();
  for (const std::string& line : lines) {
    const std::string form = qjv::rules::mrz_chars_only(line);
    if (form.size() < 20) continue;
    best =
        std::min(best, qjv::edit_distance(qjv::unicode::to_u32(form), qjv::unicode::to_u32(want)));
  }
  return best;
}

bool has_mrz_like(const std::vector<std::string>& lines) {
  return qjv::rules::next_mrz_like_line(lines).has_value();
}

std::vector<std::string> read_lines(qjv::PpOcrEngine& engine, const cv::Mat& rgb) {
  auto lines = qjv::ppocr_recognize(engine, rgb);
  return lines ? *lines : std::vector<std::string>{};
}

cv::Mat turned(const cv::Mat& rgb, int quarter_turns_cw) {
  cv::Mat out;
  const int codes[] = {0, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
  cv::rotate(rgb, out, codes[quarter_turns_cw]);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile90(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v)
    sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// One image to read and what it holds.
struct Case {
  std::string set;   // "realistic", "generated", "specimens"
  std::string kind;  // "passport" or "permit"
  std::string bench_kind;
  std::string layout;
  fs::path image;
  std::string mrz1, mrz2;  // passports
  nlohmann::json fields;   // generated samples only
};

std::vector<Case> sample_cases(const fs::path& samples) {
  std::vector<Case> out;
  for (const auto& sample : qjv::bench::read_samples(samples)) {
    const nlohmann::json& truth = sample.truth;
    const std::string kind = truth.at("kind");
    if (kind != "passport" && kind != "permit") continue;
    // Only the suites name a bench kind; other sets record clean pages' degradation as null.
    const auto drawn = truth.find("degradation");
    Case c{truth.contains("bench_kind") ? "realistic" : "generated",
           kind,
           truth.value("bench_kind", kind),
           drawn != truth.end() && drawn->is_object() ? drawn->value("layout", "") : "",
           sample.image,
           "",
           "",
           truth.at("fields")};
    if (kind == "passport") {
      c.mrz1 = truth.at("mrz")[0];
      c.mrz2 = truth.at("mrz")[1];
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Case> specimen_cases(const fs::path& folder) {
  std::ifstream in(folder / "truth.json");
  if (!in) {
    std::fprintf(stderr, "no truth.json in %s\n", folder.c_str());
    std::exit(2);
  }
  std::vector<Case> out;
  for (const auto& page : nlohmann::json::parse(in)) {
    out.push_back({"specimens", "passport", "specimen", "", folder / "images" / page.at("file"),
                   page.at("line1"), page.at("line2"), nlohmann::json::object()});
  }
  return out;
}

struct KindFigures {
  Tally doc_type, mrz_exact, passport_number, permit_number, chinese_name, name_silent_wrong;
  Tally name_flagged, plain_mrz_exact;
  int rereads = 0;
  double reread_seconds = 0, reread_cpu = 0;
  int plain_better = 0;
  std::map<std::string, int> losses;
  std::vector<double> seconds;
};

struct SetFigures {
  Tally mrz_exact, permit_number, silent_wrong, skipped;
  size_t mrz_edits = 0, mrz_length = 0;
  std::vector<double> seconds, cpu, passes, line_readings;
  double preprocess_cpu = 0, detection_cpu = 0, recognition_cpu = 0;
};

// A row the review page shows as needing no look: no flag, and an MRZ that is not unsound.
bool looks_settled(const qjv::ResultRow& row) {
  return !qjv::needs_review(row) && get(row, "mrz_validated") != "false";
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(
      argc, argv,
      "bench_desktop_reading [--samples DIR] [--specimens DIR] "
      "[--threads N] [--show losses|all] [--models DIR] [--keep DIR] [--no-reread]",
      {"--samples", "--specimens", "--threads", "--show", "--models", "--keep"}, {"--no-reread"});
  const fs::path samples = flags.text("--samples"), specimens = flags.text("--specimens");
  const fs::path models =
      flags.text("--models", (fs::path(QJV_BENCH_RESOURCES) / "ppocr").string());
  // 0: the application's own setting
  const int threads = flags.has("--threads") ? std::max(1, flags.integer("--threads", 1)) : 0;
  const std::string show = flags.text("--show");
  const fs::path keep = flags.text("--keep");
  const bool reread = !flags.has("--no-reread");
  if (samples.empty() && specimens.empty()) flags.fail();
  std::shared_ptr<qjv::PpOcrEngine> engine = qjv::bench::load_text_models(models, threads);
  if (!engine) return 1;
  std::vector<Case> cases;
  if (!samples.empty()) cases = sample_cases(samples);
  if (!specimens.empty()) {
    auto more = specimen_cases(specimens);
    cases.insert(cases.end(), more.begin(), more.end());
  }
  const fs::path work = fs::temp_directory_path() / ("bench_reading." + std::to_string(getpid()));
  fs::create_directories(work);
  const qjv::PreprocessConfig config;

  std::map<std::string, KindFigures> figures;
  std::map<std::string, SetFigures> sets;
  const std::string load_before = qjv::bench::load_average();
  int done = 0;
  // The system recogniser as a run passes it, timed.
  int rereads = 0;
  double reread_seconds = 0, reread_cpu = 0;
  std::string reread_text;  // of the image being read, for --show
  qjv::NameCropReader read_name_crop;
  if (reread) {
    read_name_crop = [&](const fs::path& crop) {
      const double cpu = process_cpu_seconds();
      const auto t = std::chrono::steady_clock::now();
      auto text = qjv::tesseract_read_lines(crop);
      reread_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
      reread_cpu += process_cpu_seconds() - cpu;
      ++rereads;
      reread_text = text ? *text : "(" + text.error() + ")";
      for (char& ch : reread_text)
        if (ch == '\n') ch = '|';
      return text;
    };
  }
  for (const Case& c : cases) {
    const fs::path& image = c.image;
    const fs::path prepared_path = work / "prepared.jpg";

    // The reading as a run does it, timed.
    const qjv::ReadingCounts counts_before = engine->counters.snapshot();
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto photo = qjv::read_image_file(image);
    if (!photo) {
      std::fprintf(stderr, "%s: %s\n", image.c_str(), photo.error().c_str());
      return 1;
    }
    const qjv::PreparedImage prepared = qjv::preprocess_document(*photo, config);
    auto jpeg = qjv::encode_jpeg(prepared.image, config.jpeg_quality);
    if (!jpeg) {
      std::fprintf(stderr, "%s\n", jpeg.error().c_str());
      return 1;
    }
    std::ofstream(prepared_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    const double cpu_prepared = process_cpu_seconds();
    const int rereads_before = rereads;
    reread_text.clear();
    const double reread_seconds_before = reread_seconds, reread_cpu_before = reread_cpu;
    qjv::RecognitionRequest request{engine,
                                    prepared_path.string(),
                                    image.string(),
                                    prepared.document_class,
                                    prepared.class_score,
                                    fs::path("sample.jpg"),
                                    read_name_crop};
    const qjv::RecognitionOutcome outcome = qjv::recognize_image(request);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu1 = process_cpu_seconds();
    const qjv::ReadingCounts counts = engine->counters.snapshot();

    SetFigures& set = sets[c.set];
    set.seconds.push_back(seconds);
    set.cpu.push_back(cpu1 - cpu0);
    set.passes.push_back(double(counts.model_passes - counts_before.model_passes));
    set.line_readings.push_back(double(counts.line_readings - counts_before.line_readings));
    set.preprocess_cpu += cpu_prepared - cpu0;
    set.detection_cpu += counts.detection_cpu_s - counts_before.detection_cpu_s;
    set.recognition_cpu += counts.recognition_cpu_s - counts_before.recognition_cpu_s;

    KindFigures& f = figures[c.set + " " + c.bench_kind];
    f.seconds.push_back(seconds);
    f.rereads += rereads - rereads_before;
    f.reread_seconds += reread_seconds - reread_seconds_before;
    f.reread_cpu += reread_cpu - reread_cpu_before;
    const qjv::ResultRow* row = std::get_if<qjv::ResultRow>(&outcome);
    const qjv::ResultRow empty;
    const qjv::ResultRow& r = row ? *row : empty;
    const bool is_passport = c.kind == "passport";
    const bool type_ok =
        row && !get(r, is_passport ? "passport_source" : "taibaozheng_source").empty();
    f.doc_type.add(type_ok);
    set.skipped.add(!row);

    std::string stage;
    std::string detail;
    bool right = type_ok;
    if (is_passport) {
      const std::string& m1 = c.mrz1;
      const std::string& m2 = c.mrz2;
      const std::string raw = get(r, "mrz_raw");
      const bool exact = raw == m1 + "|" + m2;
      f.mrz_exact.add(exact);
      set.mrz_exact.add(exact);
      std::string read = raw;
      std::erase(read, '|');
      set.mrz_edits +=
          qjv::edit_distance(qjv::unicode::to_u32(read), qjv::unicode::to_u32(m1 + m2));
      set.mrz_length += m1.size() + m2.size();
      right = right && exact;
      if (c.fields.contains("passport_number")) {
        const bool number = get(r, "passport_number") == c.fields.at("passport_number");
        f.passport_number.add(number);
        right = right && number;
      }

      // Diagnostics, untimed: the models' lines on the prepared image (as recognize read it)
      // and on the plain image.
      auto reread = qjv::read_image_file(prepared_path);
      const auto prep_lines = reread ? read_lines(*engine, *reread) : std::vector<std::string>{};
      const auto plain_lines = read_lines(*engine, *photo);
      const size_t p1 = best_distance(prep_lines, m1), p2 = best_distance(prep_lines, m2);
      const size_t q1 = best_distance(plain_lines, m1), q2 = best_distance(plain_lines, m2);
      const bool plain_exact = q1 == 0 && q2 == 0;
      f.plain_mrz_exact.add(plain_exact);
      if (plain_exact && !exact) ++f.plain_better;
      detail = "prepared d=" + std::to_string(p1) + "/" + std::to_string(p2) +
               " plain d=" + std::to_string(q1) + "/" + std::to_string(q2);
      if (!exact) {
        if (!type_ok) {
          stage = "class";
        } else if (p1 == 0 && p2 == 0) {
          stage = "rules";
        } else {
          int turn = 0;
          if (!has_mrz_like(prep_lines) && reread) {
            for (int q : {2, 1, 3}) {
              const auto lines = read_lines(*engine, turned(*reread, q));
              if (best_distance(lines, m2) <= 4) {
                turn = q;
                break;
              }
            }
          }
          if (turn) {
            stage = "turn";
            detail += " (prepared reads after " + std::to_string(turn * 90) + " degrees cw)";
          } else if (!has_mrz_like(prep_lines) && (q1 <= 4 || q2 <= 4)) {
            stage = "crop";
          } else if ((q1 == 0 && p1 != 0) || (q2 == 0 && p2 != 0)) {
            stage = "prepared";
          } else {
            stage = "models";
          }
        }
      }
      if (!exact && !keep.empty()) {
        fs::create_directories(keep);
        fs::copy_file(prepared_path, keep / image.filename(), fs::copy_options::overwrite_existing);
      }
      if (!exact && (show == "losses" || show == "all")) {
        std::printf("-- %s [%s] %s class=%d %ux%u -> %ux%u; %s\n", image.filename().c_str(),
                    c.layout.c_str(), stage.c_str(), int(prepared.document_class),
                    prepared.input_width, prepared.input_height, prepared.width, prepared.height,
                    detail.c_str());
        std::printf("   truth %s\n         %s\n   row   %s\n", m1.c_str(), m2.c_str(), raw.c_str());
        for (const auto& l : prep_lines)
          if (qjv::rules::mrz_chars_only(l).size() >= 20) std::printf("   prep  %s\n", l.c_str());
        for (const auto& l : plain_lines)
          if (qjv::rules::mrz_chars_only(l).size() >= 20) std::printf("   plain %s\n", l.c_str());
      }
    } else {
      const bool number = get(r, "taibaozheng_number") == c.fields.at("taibaozheng_number");
      f.permit_number.add(number);
      set.permit_number.add(number);
      right = right && number;
      if (!type_ok) stage = "class";
    }
    if (row) set.silent_wrong.add(!right && looks_settled(r));
    if (c.fields.contains("chinese_name")) {
      const std::string want = c.fields.at("chinese_name");
      const std::string got = get(r, "chinese_name");
      f.chinese_name.add(got == want);
      f.name_silent_wrong.add(!got.empty() && got != want && get(r, "name_review") != "1");
      f.name_flagged.add(get(r, "name_review") == "1");
      if (got != want && !keep.empty()) {
        fs::create_directories(keep);
        fs::copy_file(prepared_path, keep / image.filename(), fs::copy_options::overwrite_existing);
      }
      const bool flagged = get(r, "name_review") == "1";
      if ((got != want || flagged) && (show == "losses" || show == "all")) {
        std::printf("-- %s name %s read %s against %s review=%s %s\n", image.filename().c_str(),
                    want.c_str(), got.c_str(), get(r, "english_name").c_str(),
                    get(r, "name_review").c_str(),
                    std::string(qjv::name_review_reason_key(qjv::name_review_reason(r))).c_str());
        if (!reread_text.empty()) std::printf("   read again: %s\n", reread_text.c_str());
      }
    }
    if (!stage.empty()) ++f.losses[stage];
    if (show == "all") {
      std::printf(
          "   %s %.2f s, %.2f CPU s, %llu passes\n", image.filename().c_str(), seconds, cpu1 - cpu0,
          static_cast<unsigned long long>(counts.model_passes - counts_before.model_passes));
    }
    std::fprintf(stderr, "\r%d images", ++done);
  }
  std::fprintf(stderr, "\n");
  fs::remove_all(work);
  const std::string load_after = qjv::bench::load_average();

  std::printf("whole reading per bench kind (%d images, model threads %s; load %s -> %s)\n", done,
              threads ? std::to_string(threads).c_str() : "as the application sets them",
              load_before.c_str(), load_after.c_str());
  std::printf("%-25s %-13s %-13s %-13s %-13s %-13s %-13s %-13s %s\n", "kind", "doc type",
              "MRZ exact", "plain MRZ", "passport no.", "permit no.", "chinese name", "name wrong,",
              "s median/p90");
  std::printf("%-25s %-13s %-13s %-13s %-13s %-13s %-13s %-13s\n", "", "", "(both lines)",
              "(same models)", "", "", "exact", "no review");
  std::map<std::string, int> all_losses;
  int plain_better = 0;
  for (const auto& [kind, f] : figures) {
    std::printf("%-25s %-13s %-13s %-13s %-13s %-13s %-13s %-13s %.2f/%.2f\n", kind.c_str(),
                f.doc_type.show().c_str(), f.mrz_exact.show().c_str(),
                f.plain_mrz_exact.show().c_str(), f.passport_number.show().c_str(),
                f.permit_number.show().c_str(), f.chinese_name.show().c_str(),
                f.name_silent_wrong.show().c_str(), median(f.seconds), percentile90(f.seconds));
    for (const auto& [s, n] : f.losses)
      all_losses[s] += n;
    plain_better += f.plain_better;
  }
  std::printf("\nChinese names (passports and permits that print one) and their re-reading%s\n",
              reread ? "" : " (off: --no-reread)");
  std::printf("%-25s %-13s %-13s %-13s %-9s %-21s %s\n", "kind", "exact", "wrong,", "flagged",
              "read", "s per row read again", "s per image");
  std::printf("%-25s %-13s %-13s %-13s %-9s %-21s %s\n", "", "", "no review", "", "again",
              "(wall / CPU)", "(wall / CPU)");
  for (const auto& [kind, f] : figures) {
    if (f.chinese_name.total == 0 && f.rereads == 0) continue;
    const double rows = std::max(f.rereads, 1), images = std::max<double>(f.seconds.size(), 1);
    std::printf("%-25s %-13s %-13s %-13s %-9d %5.2f / %-13.2f %5.2f / %.2f\n", kind.c_str(),
                f.chinese_name.show().c_str(), f.name_silent_wrong.show().c_str(),
                f.name_flagged.show().c_str(), f.rereads, f.reread_seconds / rows,
                f.reread_cpu / rows, f.reread_seconds / images, f.reread_cpu / images);
  }
  std::printf("re-reading, all images: %d rows read again, %.2f s wall and %.2f CPU s in all\n",
              rereads, reread_seconds, reread_cpu);
  std::printf("losses by stage:");
  for (const auto& [s, n] : all_losses)
    std::printf(" %s %d", s.c_str(), n);
  std::printf(
      "\npassports whose plain image gives both MRZ lines exactly but the row does not: %d\n",
      plain_better);

  std::printf("\nper set (time and CPU: the timed reading, the diagnostics' readings left out)\n");
  std::printf("%-10s %-13s %-9s %-13s %-13s %-13s %-11s %-9s %-13s %s\n", "set", "MRZ exact",
              "MRZ chars", "permit no.", "wrong rows,", "skipped", "s median/", "CPU s", "passes",
              "CPU share: prepare/detect/recognise/other");
  std::printf("%-10s %-13s %-9s %-13s %-13s %-13s %-11s %-9s %-13s\n", "", "(both lines)", "right",
              "", "no flag", "", "p90", "/image", "mean/max");
  for (const auto& [name, s] : sets) {
    const double cpu = mean(s.cpu) * double(s.cpu.size());
    const double other = cpu - s.preprocess_cpu - s.detection_cpu - s.recognition_cpu;
    char chars[16] = "-";
    if (s.mrz_length)
      std::snprintf(chars, sizeof chars, "%.1f%%",
                    100.0 * (1.0 - double(s.mrz_edits) / double(s.mrz_length)));
    char times[32], passes[32], shares[64];
    std::snprintf(times, sizeof times, "%.2f/%.2f", median(s.seconds), percentile90(s.seconds));
    std::snprintf(passes, sizeof passes, "%.2f/%.0f", mean(s.passes),
                  s.passes.empty() ? 0.0 : *std::max_element(s.passes.begin(), s.passes.end()));
    std::snprintf(shares, sizeof shares, "%.0f/%.0f/%.0f/%.0f %%", 100 * s.preprocess_cpu / cpu,
                  100 * s.detection_cpu / cpu, 100 * s.recognition_cpu / cpu, 100 * other / cpu);
    std::printf("%-10s %-13s %-9s %-13s %-13s %-13s %-11s %-9.2f %-13s %s\n", name.c_str(),
                s.mrz_exact.show().c_str(), chars, s.permit_number.show().c_str(),
                s.silent_wrong.show().c_str(), s.skipped.show().c_str(), times, mean(s.cpu), passes,
                shares);
    std::printf("%-10s line readings (rows read whole) per image: mean %.2f\n", "",
                mean(s.line_readings));
  }
  return 0;
}
