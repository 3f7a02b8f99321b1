// The whole reading of a run (decode, preprocess_document, the prepared JPEG, recognize_image with
// its re-classification, result mapping) on generated samples against their ground truth, and
// where each loss happened:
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
//   build/bench/bench_desktop_reading --samples DIR [--threads N] [--show losses|all]
//                                     [--models DIR] [--keep DIR]
//
// --models reads with another prepared model folder (det.onnx, rec.onnx, dict.json), to compare
// forms of the recogniser written by tools/prepare-models. --keep writes the prepared image of
// every passport whose row has no exact MRZ into DIR, under the sample's name.
//
// Prints rates and stage names; --show prints made-up MRZ lines and names of the samples only.
#include <sys/resource.h>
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

#include "qjv/engine.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"
#include "qjv/recognition.hpp"
#include "qjv/text.hpp"
#include "text_models.hpp"

namespace fs = std::filesystem;

namespace {

struct Tally {
  int hits = 0;
  int total = 0;
  void add(bool hit) {
    ++total;
    hits += hit ? 1 : 0;
  }
  std::string show() const {
    if (total == 0) return "    -    ";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3d/%-3d %3.0f%%", hits, total, 100.0 * hits / total);
    return buf;
  }
};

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

struct KindFigures {
  Tally doc_type, mrz_exact, passport_number, permit_number, chinese_name, name_silent_wrong;
  Tally plain_mrz_exact;
  int plain_better = 0;
  std::map<std::string, int> losses;
  std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path samples;
  fs::path models = fs::path(QJV_BENCH_RESOURCES) / "ppocr";
  int threads = 2;
  std::string show;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--samples") {
      samples = next();
    } else if (a == "--threads") {
      threads = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--show") {
      show = next();
    } else if (a == "--models") {
      models = next();
    } else if (a == "--keep") {
      keep = next();
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (samples.empty()) {
    std::fprintf(stderr,
                 "usage: bench_desktop_reading --samples DIR [--threads N] [--show losses|all] "
                 "[--models DIR] [--keep DIR]\n");
    return 2;
  }
  std::shared_ptr<qjv::PpOcrEngine> engine = qjv::bench::load_text_models(models, threads);
  if (!engine) return 1;
  std::ifstream min(samples / "manifest.json");
  if (!min) {
    std::fprintf(stderr, "no manifest.json in %s\n", samples.c_str());
    return 2;
  }
  const auto manifest = nlohmann::json::parse(min);
  const fs::path work = fs::temp_directory_path() / ("bench_reading." + std::to_string(getpid()));
  fs::create_directories(work);
  const qjv::PreprocessConfig config;

  std::map<std::string, KindFigures> figures;
  double load_before[3] = {0, 0, 0};
  getloadavg(load_before, 3);
  int done = 0;
  for (const auto& sample : manifest.at("samples")) {
    const auto truth =
        nlohmann::json::parse(std::ifstream(samples / sample.at("truth").get<std::string>()));
    const std::string kind = truth.at("kind");
    if (kind != "passport" && kind != "permit") continue;
    const std::string bench_kind = truth.value("bench_kind", kind);
    const fs::path image = samples / truth.at("image").get<std::string>();
    const fs::path prepared_path = work / "prepared.jpg";

    // The reading as a run does it, timed.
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
    qjv::RecognitionRequest request{engine,
                                    prepared_path.string(),
                                    image.string(),
                                    prepared.document_class,
                                    prepared.class_score,
                                    fs::path("sample.jpg"),
                                    {}};
    const qjv::RecognitionOutcome outcome = qjv::recognize_image(request);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    KindFigures& f = figures[bench_kind];
    f.seconds.push_back(seconds);
    const qjv::ResultRow* row = std::get_if<qjv::ResultRow>(&outcome);
    const qjv::ResultRow empty;
    const qjv::ResultRow& r = row ? *row : empty;
    const bool is_passport = kind == "passport";
    const bool type_ok =
        row && !get(r, is_passport ? "passport_source" : "taibaozheng_source").empty();
    f.doc_type.add(type_ok);

    const auto& fields = truth.at("fields");
    std::string stage;
    std::string detail;
    if (is_passport) {
      const std::string m1 = truth.at("mrz")[0], m2 = truth.at("mrz")[1];
      const bool exact = get(r, "mrz_raw") == m1 + "|" + m2;
      f.mrz_exact.add(exact);
      f.passport_number.add(get(r, "passport_number") == fields.at("passport_number"));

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
                    truth.at("degradation").value("layout", "").c_str(), stage.c_str(),
                    int(prepared.document_class), prepared.input_width, prepared.input_height,
                    prepared.width, prepared.height, detail.c_str());
        std::printf("   truth %s\n         %s\n   row   %s\n", m1.c_str(), m2.c_str(),
                    get(r, "mrz_raw").c_str());
        for (const auto& l : prep_lines)
          if (qjv::rules::mrz_chars_only(l).size() >= 20) std::printf("   prep  %s\n", l.c_str());
        for (const auto& l : plain_lines)
          if (qjv::rules::mrz_chars_only(l).size() >= 20) std::printf("   plain %s\n", l.c_str());
      }
    } else {
      f.permit_number.add(get(r, "taibaozheng_number") == fields.at("taibaozheng_number"));
      if (!type_ok) stage = "class";
    }
    if (fields.contains("chinese_name")) {
      const std::string want = fields.at("chinese_name");
      const std::string got = get(r, "chinese_name");
      f.chinese_name.add(got == want);
      f.name_silent_wrong.add(!got.empty() && got != want && get(r, "name_review") != "1");
      if (got != want && (show == "losses" || show == "all")) {
        std::printf("-- %s name %s read %s review=%s\n", image.filename().c_str(), want.c_str(),
                    got.c_str(), get(r, "name_review").c_str());
      }
    }
    if (!stage.empty()) ++f.losses[stage];
    if (show == "all") std::printf("   %s %.2f s\n", image.filename().c_str(), seconds);
    std::fprintf(stderr, "\r%d images", ++done);
  }
  std::fprintf(stderr, "\n");
  fs::remove_all(work);
  double load_after[3] = {0, 0, 0};
  getloadavg(load_after, 3);

  std::printf("whole reading per bench kind (%d images, %d model threads; load %.1f -> %.1f)\n",
              done, threads, load_before[0], load_after[0]);
  std::printf("%-15s %-13s %-13s %-13s %-13s %-13s %-13s %-13s %s\n", "kind", "doc type",
              "MRZ exact", "plain MRZ", "passport no.", "permit no.", "chinese name", "name wrong,",
              "s median/p90");
  std::printf("%-15s %-13s %-13s %-13s %-13s %-13s %-13s %-13s\n", "", "", "(both lines)",
              "(same models)", "", "", "exact", "no review");
  std::vector<double> all_seconds;
  std::map<std::string, int> all_losses;
  int plain_better = 0;
  for (const auto& [kind, f] : figures) {
    std::printf("%-15s %-13s %-13s %-13s %-13s %-13s %-13s %-13s %.2f/%.2f\n", kind.c_str(),
                f.doc_type.show().c_str(), f.mrz_exact.show().c_str(),
                f.plain_mrz_exact.show().c_str(), f.passport_number.show().c_str(),
                f.permit_number.show().c_str(), f.chinese_name.show().c_str(),
                f.name_silent_wrong.show().c_str(), median(f.seconds), percentile90(f.seconds));
    all_seconds.insert(all_seconds.end(), f.seconds.begin(), f.seconds.end());
    for (const auto& [s, n] : f.losses)
      all_losses[s] += n;
    plain_better += f.plain_better;
  }
  std::printf("time per image: median %.2f s, 90th percentile %.2f s\n", median(all_seconds),
              percentile90(all_seconds));
  std::printf("losses by stage:");
  for (const auto& [s, n] : all_losses)
    std::printf(" %s %d", s.c_str(), n);
  std::printf(
      "\npassports whose plain image gives both MRZ lines exactly but the row does not: %d\n",
      plain_better);
  return 0;
}
