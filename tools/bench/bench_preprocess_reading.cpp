// Does preprocessing help reading? Each generated sample photo is read by the text models twice:
// as it is, and after preprocess_document (encoded as the JPEG a run would write). Prints, per
// document kind, how often the MRZ lines come out exact and the holder's names are found, for
// both readings. Prints no personal data, only rates.
//
//   tools/samples/generate --out DIR --kind passport --count 30 --degrade all
//   build/bench/bench_preprocess_reading DIR [DIR ...]
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/flags.hpp"
#include "lib/samples.hpp"
#include "lib/tally.hpp"
#include "lib/text_models.hpp"
#include "qjv/engine.hpp"
#include "qjv/image.hpp"
#include "qjv/preprocess.hpp"

namespace fs = std::filesystem;

namespace {

using qjv::bench::Tally;

std::string field(const qjv::EngineOutcome& o, const std::string& key) {
  if (!o.ok()) return {};
  const auto it = o->fields.find(key);
  return it == o->fields.end() ? std::string() : it->second;
}

// The name as a whole value, or among the U+001F-separated candidates.
bool chinese_name_found(const qjv::EngineOutcome& o, const std::string& name) {
  if (field(o, "chinese_name") == name) return true;
  std::string all(1, '\x1F');
  all.append(field(o, "chinese_name_candidates")).push_back('\x1F');
  std::string needle(1, '\x1F');
  needle.append(name).push_back('\x1F');
  return all.find(needle) != std::string::npos;
}

// The image's lines read once; the rules applied as the engine decides and as forced to `kind`.
struct Readings {
  qjv::EngineOutcome decided;
  qjv::EngineOutcome forced;
};

Readings read(qjv::PpOcrEngine& engine, const cv::Mat& rgb, qjv::DocumentClass hint,
              qjv::DocType forced_type) {
  auto lines = qjv::ppocr_recognize(engine, rgb);
  if (!lines) {
    const auto failed = qjv::fail(qjv::RecognitionError::failed(lines.error()));
    return {failed, failed};
  }
  return {qjv::rules::apply_document_rules(*lines, hint, std::nullopt),
          qjv::rules::apply_document_rules(*lines, hint, forced_type)};
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv,
                                "bench_preprocess_reading SAMPLES_DIR [SAMPLES_DIR ...]", {});
  if (flags.arguments().empty()) flags.fail();
  const auto loaded = qjv::bench::load_text_models(fs::path(QJV_BENCH_RESOURCES) / "ppocr", 0);
  if (!loaded) return 1;
  qjv::PpOcrEngine& engine = *loaded;
  const qjv::PreprocessConfig config;

  // kind -> measure -> (raw, prepared)
  std::map<std::string, std::map<std::string, std::pair<Tally, Tally>>> report;
  int documents = 0;
  for (const std::string& dir : flags.arguments()) {
    for (const auto& sample : qjv::bench::read_samples(dir)) {
      const std::string& kind = sample.kind;
      if (kind != "passport" && kind != "permit") continue;
      const nlohmann::json& truth = sample.truth;
      auto photo = qjv::read_image_file(sample.image);
      if (!photo) {
        std::fprintf(stderr, "%s\n", photo.error().c_str());
        return 1;
      }
      // As a run does it: the prepared image goes through a JPEG of the configured quality.
      const qjv::PreparedImage prepared = qjv::preprocess_document(*photo, config);
      auto jpeg = qjv::encode_jpeg(prepared.image, config.jpeg_quality);
      auto reread = jpeg ? qjv::decode_image(*jpeg) : qjv::Result<cv::Mat>(qjv::fail("encode"));
      if (!reread) {
        std::fprintf(stderr, "%s\n", reread.error().c_str());
        return 1;
      }
      const qjv::DocType requested =
          kind == "passport" ? qjv::DocType::Passport : qjv::DocType::Taibaozheng;
      const Readings raw = read(engine, *photo, qjv::DocumentClass::Unknown, requested);
      const Readings prep = read(engine, *reread, prepared.document_class, requested);
      ++documents;

      auto& t = report[kind];
      const auto both = [&](const std::string& what, bool r, bool p) {
        t[what].first.add(r);
        t[what].second.add(p);
      };
      const qjv::DocType expected =
          kind == "passport" ? qjv::DocType::Passport : qjv::DocType::Taibaozheng;
      both("classified as its kind", raw.decided.ok() && raw.decided->doc_type == expected,
           prep.decided.ok() && prep.decided->doc_type == expected);
      const std::string name = truth.at("fields").at("chinese_name");
      both("chinese name found", chinese_name_found(raw.forced, name),
           chinese_name_found(prep.forced, name));
      if (kind == "passport") {
        const auto mrz_exact = [&](const qjv::EngineOutcome& o) {
          return o.ok() && o->mrz_lines && o->mrz_lines->first == truth.at("mrz")[0] &&
                 o->mrz_lines->second == truth.at("mrz")[1];
        };
        both("mrz lines exact", mrz_exact(raw.forced), mrz_exact(prep.forced));
        both("english name (visible) found",
             field(raw.forced, "english_name_visible") == truth.at("fields").at("english_name"),
             field(prep.forced, "english_name_visible") == truth.at("fields").at("english_name"));
      } else {
        both("english name found",
             field(raw.forced, "english_name") == truth.at("fields").at("english_name"),
             field(prep.forced, "english_name") == truth.at("fields").at("english_name"));
      }
      std::fprintf(stderr, "\r%d documents", documents);
    }
  }
  std::fprintf(stderr, "\n");
  std::printf("%d documents; rates as photographed -> after preprocess_document\n", documents);
  for (const auto& [kind, measures] : report) {
    std::printf("%s\n", kind.c_str());
    for (const auto& [what, tally] : measures) {
      const auto pct = [](const Tally& x) { return x.total ? 100.0 * x.hits / x.total : 0.0; };
      std::printf("  %-30s %3d/%-3d %5.1f %%  ->  %3d/%-3d %5.1f %%\n", what.c_str(),
                  tally.first.hits, tally.first.total, pct(tally.first), tally.second.hits,
                  tally.second.total, pct(tally.second));
    }
  }
  return 0;
}
