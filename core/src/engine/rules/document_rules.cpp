/*
 * Routes the text lines of one image to the passport or the permit rules. A requested kind is used
 * as it is; otherwise classify_lines tries MRZ lines, passport keywords, permit keywords and the
 * class hint in that order, and the first that matches decides. Text that matches nothing under an
 * Unknown hint ends as a failure, not as an empty result.
 */
#include "engine/rules/document_rules.hpp"

#include <array>
#include <string_view>

#include "engine/rules/passport_rules.hpp"
#include "engine/rules/permit_rules.hpp"
#include "text/unicode.hpp"

namespace qjv::rules {

namespace {

constexpr std::array<std::string_view, 4> kPassportKeywords = {"護照", "中華民國",
                                                               "REPUBLIC OF CHINA", "PASSPORT"};
// Matched exactly as read, with no script conversion, so both the Simplified and the Traditional
// forms have to be listed.
constexpr std::array<std::string_view, 6> kPermitKeywords = {"通行证",   "通行證",   "居民来往",
                                                             "居民來往", "台湾居民", "台灣居民"};

// Split the joined text again, so a line carrying its own line feeds counts per physical line.
Lines physical_lines(const std::string& joined) {
  Lines out;
  size_t start = 0;
  // With `<=` the end of the text still gets a pass: "A\n" gives "A" and "", and empty text gives
  // one empty line. After that pass start is size + 1, which ends the loop.
  while (start <= joined.size()) {
    size_t end = joined.find('\n', start);
    if (end == std::string::npos) end = joined.size();
    std::string line = joined.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

EngineResult permit_result(const Lines& lines) {
  EngineResult r;
  r.doc_type = DocType::Taibaozheng;
  r.fields = apply_permit_rules(lines);
  return r;
}

EngineResult empty_result(DocType type) {
  EngineResult r;
  r.doc_type = type;
  return r;
}

}  // namespace

std::optional<DocType> classify_lines(const Lines& lines, DocumentClass class_hint) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  const Lines physical = physical_lines(text);
  // One MRZ-shaped line is not enough: the second search starts just past the first hit, so two
  // separate lines must fit.
  if (const auto first = find_mrz_line(physical); first && find_mrz_line(physical, *first + 1))
    return DocType::Passport;

  const std::string upper = unicode::to_upper(text);
  for (std::string_view k : kPassportKeywords)
    if (upper.find(unicode::to_upper(k)) != std::string::npos) return DocType::Passport;
  for (std::string_view k : kPermitKeywords)
    if (text.find(k) != std::string::npos) return DocType::Taibaozheng;

  switch (class_hint) {
    case DocumentClass::TaiwanPassport:
      return DocType::Passport;
    case DocumentClass::TaibaoZheng:
      return DocType::Taibaozheng;
    case DocumentClass::Unknown:
      break;
  }
  return std::nullopt;
}

EngineOutcome apply_document_rules(const Lines& lines, DocumentClass class_hint,
                                   std::optional<DocType> requested_type) {
  const std::optional<DocType> kind =
      requested_type ? requested_type : classify_lines(lines, class_hint);
  if (!kind) return fail(RecognitionError::not_target());
  switch (*kind) {
    case DocType::Passport:
      return apply_passport_rules(lines);
    case DocType::Taibaozheng:
      return permit_result(lines);
    // classify_lines does not return these two, so they arrive here only as a requested type.
    case DocType::IdCard:
    case DocType::Unrecognized:
      break;
  }
  return empty_result(*kind);
}

}  // namespace qjv::rules
