// Field rules measured on generated sample documents (tools/samples/generate): how often the
// classification and each field rule give the document's true value.
//
//   build/bench/bench_field_rules SAMPLES_DIR            lines = the printed text of the truth
//   build/bench/bench_field_rules --ocr SAMPLES_DIR      lines = the text models' reading
//
// With printed lines the figure isolates the rules from text recognition: a miss is a rule that
// does not fit the layout. With --ocr the images are read as they are (no preprocessing), so use
// upright pages. Prints no personal data, only rates.
#include <algorithm>
#include <cstdio>
#include <fstream>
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

namespace {

using qjv::DocType;
using qjv::rules::Lines;

using qjv::bench::Tally;

std::string strip_slashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '/'), s.end());
  return s;
}

std::string field_or_empty(const qjv::EngineResult& r, const std::string& key) {
  const auto it = r.fields.find(key);
  return it == r.fields.end() ? std::string() : it->second;
}

Lines printed_lines(const nlohmann::json& truth) {
  Lines lines;
  for (const auto& l : truth.at("lines"))
    lines.push_back(l.at("text").get<std::string>());
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv, "bench_field_rules [--ocr] SAMPLES_DIR", {}, {"--ocr"});
  const bool ocr = flags.has("--ocr");
  if (flags.arguments().size() != 1) flags.fail();
  std::shared_ptr<qjv::PpOcrEngine> engine;
  if (ocr) {
    engine = qjv::bench::load_text_models(std::string(QJV_BENCH_RESOURCES) + "/ppocr", 0);
    if (!engine) return 1;
  }

  // kind -> measure -> tally; std::map keeps the report in a stable order.
  std::map<std::string, std::map<std::string, Tally>> report;
  for (const auto& sample : qjv::bench::read_samples(flags.arguments()[0])) {
    const std::string& kind = sample.kind;
    const nlohmann::json& truth = sample.truth;
    Lines lines;
    if (ocr) {
      auto rgb = qjv::read_image_file(sample.image);
      if (!rgb) {
        std::fprintf(stderr, "%s\n", rgb.error().c_str());
        return 1;
      }
      auto read = qjv::ppocr_recognize(*engine, *rgb);
      if (!read) {
        std::fprintf(stderr, "%s\n", read.error().c_str());
        return 1;
      }
      lines = std::move(*read);
    } else {
      lines = printed_lines(truth);
    }
    auto& t = report[kind];

    const qjv::EngineOutcome decided =
        qjv::rules::apply_document_rules(lines, qjv::DocumentClass::Unknown, std::nullopt);
    const DocType expected = kind == "passport" ? DocType::Passport
                             : kind == "permit" ? DocType::Taibaozheng
                                                : DocType::IdCard;
    if (expected == DocType::IdCard) {
      // The engine never decides on an identity card; record what it takes one for.
      const char* as = !decided.ok()                            ? "decided: not a target"
                       : decided->doc_type == DocType::Passport ? "decided: passport"
                                                                : "decided: permit";
      for (const char* m : {"decided: not a target", "decided: passport", "decided: permit"}) {
        t[m].add(std::string(m) == as);
      }
      continue;
    }
    auto& cls = t["classified as its kind"];
    cls.add(decided.ok() && decided->doc_type == expected);

    const std::optional<DocType> forced = expected;
    const qjv::EngineOutcome o =
        qjv::rules::apply_document_rules(lines, qjv::DocumentClass::Unknown, forced);
    const auto& fields = truth.at("fields");
    if (expected == DocType::Passport) {
      const std::string name = fields.at("chinese_name");
      auto& first = t["chinese_name"];
      first.add(field_or_empty(*o, "chinese_name") == name);
      auto& among = t["chinese_name among candidates"];
      among.total++;
      std::string all(1, '\x1F');
      all.append(field_or_empty(*o, "chinese_name_candidates")).push_back('\x1F');
      std::string needle(1, '\x1F');
      needle.append(name).push_back('\x1F');
      among.hits += all.find(needle) != std::string::npos;
      auto& latin = t["english_name_visible"];
      latin.add(field_or_empty(*o, "english_name_visible") == fields.at("english_name"));
      auto& mrz = t["mrz lines"];
      mrz.add(o->mrz_lines && o->mrz_lines->first == truth.at("mrz")[0] &&
              o->mrz_lines->second == truth.at("mrz")[1]);
    } else {
      for (const char* key :
           {"english_name", "chinese_name", "sex", "date_of_birth", "taibaozheng_valid_from",
            "taibaozheng_valid_until", "taibaozheng_number", "taibaozheng_issue_count",
            "taibaozheng_issuing_place"}) {
        auto& f = t[key];
        f.total++;
        std::string want = fields.at(key);
        if (std::string(key).find("date") != std::string::npos ||
            std::string(key).find("valid") != std::string::npos)
          want = strip_slashes(want);
        f.hits += field_or_empty(*o, key) == want;
      }
    }
  }

  for (const auto& [kind, measures] : report) {
    std::printf("%s\n", kind.c_str());
    for (const auto& [what, tally] : measures)
      std::printf("  %-32s %4d / %-4d %6.1f %%\n", what.c_str(), tally.hits, tally.total,
                  tally.total ? 100.0 * tally.hits / tally.total : 0.0);
  }
  return 0;
}
