// What the text models read on generated passport pages against their ground truth: the MRZ
// lines character by character, where they go wrong, and the Chinese name among the candidates.
//
//   bench_ppocr_accuracy --samples DIR [--models DIR] [--threads N] [--show errors|all] [--alone]
//
// DIR holds pages drawn by tools/samples/generate (NAME.png or .jpg beside NAME.json). Reads
// each page as recognize does (detection, batched recognition, the passport rules); with
// --show, prints the misread MRZ lines with a caret under each wrong column and the width of
// the MRZ crops (made-up data only). --alone reads every box in a batch of its own, which shows
// what the padding of a shared batch changes.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "lib/flags.hpp"
#include "lib/samples.hpp"
#include "lib/text_models.hpp"
#include "qjv/engine.hpp"
#include "qjv/image.hpp"
#include "qjv/text.hpp"

namespace fs = std::filesystem;

namespace {

// Compares byte by byte up to the longer of the two lengths, so columns that only one string has
// count as wrong too. Reading "AB<" against the truth "A8<<" gives a space, a caret, a space and a
// caret.
std::string carets(const std::string& read, const std::string& truth) {
  std::string out;
  for (size_t i = 0; i < std::max(read.size(), truth.size()); ++i)
    out += i < read.size() && i < truth.size() && read[i] == truth[i] ? ' ' : '^';
  return out;
}

// Empty parts are kept, and there is one part more than there are separators: "a,,b" split at
// commas gives "a", "" and "b", and an empty string gives a single empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    const size_t cut = s.find(sep, pos);
    // For the last part cut is npos; the count npos - pos is then at least as long as what
    // remains, and substr clamps it to the end of the string.
    out.push_back(s.substr(pos, cut - pos));
    if (cut == std::string::npos) break;
    pos = cut + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv,
                                "bench_ppocr_accuracy --samples DIR [--models DIR] [--threads N] "
                                "[--show errors|all] [--alone]",
                                {"--samples", "--models", "--threads", "--show"}, {"--alone"});
  const fs::path samples = flags.text("--samples");
  const fs::path models =
      flags.text("--models", (fs::path(QJV_BENCH_RESOURCES) / "ppocr").string());
  const int threads = std::max(1, flags.integer("--threads", 4));
  const std::string show = flags.text("--show");
  const bool alone = flags.has("--alone");
  if (samples.empty()) flags.fail();

  const auto loaded = qjv::bench::load_text_models(models, threads);
  if (!loaded) return 1;
  qjv::PpOcrEngine& engine = *loaded;
  // The same entries as a set, for looking up single characters of a name further down.
  const std::set<std::string> dictionary(engine.dictionary.begin(), engine.dictionary.end());

  int pages = 0, passports = 0, both_exact = 0, named = 0, name_found = 0, spellable = 0,
      spellable_found = 0;
  // Edits and lengths are summed over the whole run, so the accuracy weighs characters, not pages.
  size_t mrz_edits = 0, mrz_length = 0;
  std::map<std::string, int> confusions;  // "truth>read" per wrong column of equal-length lines
  for (const auto& sample : qjv::bench::read_samples(samples)) {
    const nlohmann::json& truth = sample.truth;
    // Skipped before any counting, so pages holds the passports according to the truth, while
    // passports further down holds those the rules also took for one.
    if (truth["kind"] != "passport") continue;
    ++pages;
    const fs::path& image = sample.image;
    auto rgb = qjv::read_image_file(image);
    // A failed read, detection or recognition ends the run with exit code 1 instead of entering
    // the rates as a misread page.
    if (!rgb) {
      std::fprintf(stderr, "%s: %s\n", image.c_str(), rgb.error().c_str());
      return 1;
    }
    auto boxes = qjv::detect_text(*rgb, engine.detection);
    if (!boxes) {
      std::fprintf(stderr, "%s\n", boxes.error().c_str());
      return 1;
    }
    auto lines = qjv::recognize_boxes(*rgb, *boxes, engine.recognition, engine.dictionary);
    // The shared batch has already run at this point, and its lines are replaced one box at a
    // time. A box that fails or yields no line is left out, so lines may end up shorter than
    // boxes.
    if (lines && alone) {
      lines->clear();
      for (const qjv::TextBox& b : *boxes) {
        auto one = qjv::recognize_boxes(*rgb, {b}, engine.recognition, engine.dictionary);
        if (one && !one->empty()) lines->push_back(one->front());
      }
    }
    if (!lines) {
      std::fprintf(stderr, "%s\n", lines.error().c_str());
      return 1;
    }
    // Neither a class hint nor a forced type is given, so the document type is for the rules to
    // decide from the lines.
    auto r = qjv::rules::apply_document_rules(*lines, qjv::DocumentClass::Unknown, std::nullopt);
    const std::string mrz1 = truth["mrz"][0], mrz2 = truth["mrz"][1];
    // Other states' passports print no Chinese name.
    const auto& fields = truth["fields"];
    const auto printed = fields.find("chinese_name");
    // An absent or null field becomes an empty name, which keeps the page out of every name count
    // below.
    const std::string name =
        printed != fields.end() && printed->is_string() ? printed->get<std::string>() : "";
    named += !name.empty();
    // Starts from whether there is a name at all; the loop has nothing to check for an empty one
    // and would otherwise leave it spellable.
    bool can_spell = !name.empty();
    // One character outside the dictionary is enough to make the name unspellable. This separates
    // names the model has no entry for from names it misread.
    for (char32_t c : qjv::unicode::to_u32(name))
      can_spell = can_spell && dictionary.count(qjv::unicode::to_utf8(c));
    spellable += can_spell;

    // These stay empty when the rules fail, choose another type or find no MRZ lines. The page
    // still counts, with the full length of its true MRZ as edits.
    std::string read1, read2, candidates;
    const bool passport = r && r->doc_type == qjv::DocType::Passport;
    if (passport) {
      ++passports;
      if (r->mrz_lines) std::tie(read1, read2) = *r->mrz_lines;
      auto it = r->fields.find("chinese_name_candidates");
      if (it != r->fields.end()) candidates = it->second;
    }
    const auto names = split(candidates, '\x1f');
    // Without candidates, names holds one empty string, which would match an empty name; hence the
    // check on name first.
    const bool found = !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
    name_found += found;
    spellable_found += found && can_spell;
    const bool exact = read1 == mrz1 && read2 == mrz2;
    both_exact += exact;
    // The edit distance charges one dropped character once instead of marking the rest of the line
    // wrong. Two edits in an MRZ of 2 x 44 characters give 1 - 2/88, or 97.73 %.
    mrz_edits +=
        qjv::edit_distance(qjv::unicode::to_u32(read1 + read2), qjv::unicode::to_u32(mrz1 + mrz2));
    mrz_length += mrz1.size() + mrz2.size();
    for (const auto& [read, want] : {std::pair{read1, mrz1}, std::pair{read2, mrz2}}) {
      // In lines of unequal length the columns are shifted against each other, and comparing them
      // would count false substitutions.
      if (read.size() != want.size()) continue;
      for (size_t i = 0; i < want.size(); ++i)
        if (read[i] != want[i]) ++confusions[fmt::format("{}>{}", want[i], read[i])];
    }

    if (show == "all" || (show == "errors" && (!exact || !found))) {
      std::printf("-- %s%s%s\n", image.filename().c_str(), passport ? "" : " (not a passport)",
                  found ? "" : fmt::format(" name {} not in [{}]", name, candidates).c_str());
      for (const qjv::TextBox& b : *boxes) {
        // The crop is made again here just to learn its width, which the recognized lines do not
        // carry.
        const uint32_t tw = qjv::make_recognition_crop(*rgb, b).width;
        if (tw > 600) {
          // Both corner rows belong to the box, hence the + 1: y0 = 10 and y1 = 49 give a height
          // of 40.
          std::printf("   wide box [%u %u %u %u] h %u tw %u\n", b.x0, b.y0, b.x1, b.y1,
                      b.y1 - b.y0 + 1, tw);
        }
      }
      // The lines as recognized, before the rules worked on them; the filler character < picks out
      // the MRZ.
      for (const std::string& line : *lines)
        if (line.find('<') != std::string::npos) std::printf("   raw   %s\n", line.c_str());
      for (const auto& [read, want] : {std::pair{read1, mrz1}, std::pair{read2, mrz2}}) {
        if (read == want && show != "all") continue;
        // All three prefixes are nine columns wide, which puts each caret under the column it
        // marks.
        std::printf("   truth %s\n   read  %s\n         %s\n", want.c_str(), read.c_str(),
                    carets(read, want).c_str());
      }
    }
  }
  // The name rate divides by the pages that print a name, the MRZ rates by all passport pages or
  // their characters. Each division is guarded for a run that counted nothing.
  std::printf(
      "%d pages, %d passports: both MRZ lines exact %d (%.0f%%), MRZ character accuracy "
      "%.2f%%, Chinese name among candidates %d of %d (%.0f%%); %d names spellable, %d of them "
      "found\n",
      pages, passports, both_exact, pages ? 100.0 * both_exact / pages : 0.0,
      mrz_length ? 100.0 * (1.0 - double(mrz_edits) / double(mrz_length)) : 0.0, name_found, named,
      named ? 100.0 * name_found / named : 0.0, spellable, spellable_found);
  if (!confusions.empty()) {
    std::printf("substitutions (truth>read: count):");
    for (const auto& [k, n] : confusions)
      std::printf(" %s:%d", k.c_str(), n);
    std::printf("\n");
  }
  return 0;
}
