#include "engine/rules/passport_rules.hpp"

#include <array>
#include <string_view>

#include "qjv/columns.hpp"
#include "text/traditional.hpp"
#include "text/unicode.hpp"

namespace qjv::rules {

namespace {

constexpr std::array<std::string_view, 3> kMarkersAsRead = {"持照", "簽名", "签名"};
constexpr std::array<std::string_view, 2> kMarkersUpper = {"SIGNATURE", "BEARER"};

// Labels and headings of the data page that also come out as short Chinese lines (a line is also
// tried in its Traditional form). 姓名 (the same in both scripts) is the name's own label, printed
// beside the name on many pages and cards, and 性別 stands on a line of its own beside its value.
constexpr std::array<std::string_view, 23> kStopWords = {
    "護照", "中華民國", "持照", "簽名", "签名", "國籍", "国籍", "外交",
    "管理", "機關",     "机关", "出生", "效期", "發照", "发照", "身分",
    "編號", "编号",     "代碼", "代码", "型式", "姓名", "性別"};

// 照 ends every label that names the passport (護照, 持照, 發照) and 碼 ends 號碼 and 代碼: the
// models' misreads of those labels (接照號碼, 复照) keep one of them, and so do names (林照雄).
// Such a line is a candidate only where the page prints the name, next to its Latin line, and
// never the first: the mapping takes it when it spells the English name.
constexpr std::array<std::string_view, 3> kLabelEndings = {"照", "碼", "码"};
// The Chinese name is printed on the line below the Latin one, or two above it beside its label.
constexpr size_t kNameLinesFromLatin = 2;

constexpr std::string_view kCandidateSeparator = "\x1F";

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool holds_any(std::string_view line, const auto& words) {
  const std::string t = unicode::trim(line);
  const std::string traditional = to_taiwan_traditional(t).text;
  for (std::string_view w : words)
    if (contains(t, w) || contains(traditional, w)) return true;
  return false;
}

bool is_name_candidate(std::string_view line) {
  return is_cjk_name_line(line) && !holds_any(line, kStopWords);
}

// The page's heading names the Republic of China (and not the People's Republic): its names are
// printed in Traditional characters, whatever the MRZ gives.
bool names_republic_of_china(const Lines& lines) {
  bool latin = false;
  for (const std::string& line : lines) {
    std::string key;
    for (char c : unicode::ascii_upper(line))
      if (c != ' ') key += c;
    if (key.find("PEOPLE") != std::string::npos) return false;
    latin = latin || key.find("REPUBLICOFCHINA") != std::string::npos;
  }
  if (latin) return true;
  for (const std::string& line : lines)
    if (contains(to_taiwan_traditional(line).text, "中華民國")) return true;
  return false;
}

bool has_signature_marker(std::string_view line) {
  for (std::string_view m : kMarkersAsRead)
    if (contains(line, m)) return true;
  const std::string upper = unicode::ascii_upper(line);
  for (std::string_view m : kMarkersUpper)
    if (contains(upper, m)) return true;
  return false;
}

std::optional<size_t> visible_latin_line(const Lines& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto shape = latin_name_shape(lines[i]);
    if (!shape || shape->size() < 4) continue;
    size_t letters = 0;
    bool comma = false;
    for (char32_t c : *shape) {
      letters += c >= U'A' && c <= U'Z';
      comma = comma || c == U',';
    }
    if (letters >= 3 && comma) return i;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> mrz_pair(const Lines& lines) {
  std::vector<std::string> found;
  for (auto i = next_mrz_like_line(lines); i; i = next_mrz_like_line(lines, *i + 1))
    found.push_back(mrz_chars_only(lines[*i]));
  if (found.empty()) return std::nullopt;
  if (found.size() >= 2) return std::make_pair(found[found.size() - 2], found.back());
  // A lone line is taken for the data line; the name line is the one that opens with "P<".
  for (const std::string& line : lines) {
    std::string form = mrz_chars_only(line);
    if (form.starts_with("P<")) return std::make_pair(std::move(form), found[0]);
  }
  return std::make_pair(std::string(44, '<'), found[0]);
}

}  // namespace

std::optional<size_t> find_signature_marker(const Lines& lines) {
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i].empty()) continue;
    if (has_signature_marker(lines[i])) return i;
  }
  return std::nullopt;
}

std::vector<NameCandidate> collect_name_candidates(const Lines& lines, std::optional<size_t> marker,
                                                   std::optional<size_t> latin_line) {
  std::vector<NameCandidate> out;
  for (size_t i = marker ? *marker + 1 : 0; i < lines.size(); ++i) {
    if (!is_name_candidate(lines[i])) continue;
    const bool label_like = holds_any(lines[i], kLabelEndings);
    const bool beside_latin =
        latin_line && (i > *latin_line ? i - *latin_line : *latin_line - i) <= kNameLinesFromLatin;
    if (label_like && !beside_latin) continue;
    out.push_back({unicode::trim(lines[i]), label_like});
  }
  return out;
}

EngineResult apply_passport_rules(const Lines& lines) {
  EngineResult r;
  r.doc_type = DocType::Passport;

  const auto marker = find_signature_marker(lines);
  const auto latin_line = visible_latin_line(lines);
  std::vector<NameCandidate> candidates = collect_name_candidates(lines, marker, latin_line);
  if (candidates.empty() && marker)
    candidates = collect_name_candidates(lines, std::nullopt, latin_line);
  // Without a readable MRZ the mapping cannot tell a Taiwan passport; the heading can.
  if (!candidates.empty() && names_republic_of_china(lines))
    for (NameCandidate& c : candidates)
      c.text = to_taiwan_traditional(c.text).text;
  if (!candidates.empty()) {
    for (const NameCandidate& c : candidates) {
      if (c.label_like) continue;
      r.fields[col::CHINESE_NAME] = c.text;
      break;
    }
    std::string joined;
    for (const NameCandidate& c : candidates) {
      if (!joined.empty()) joined += kCandidateSeparator;
      joined += c.text;
    }
    r.fields["chinese_name_candidates"] = std::move(joined);
  }

  if (latin_line) r.fields["english_name_visible"] = normalize_english_name(lines[*latin_line]);
  r.mrz_lines = mrz_pair(lines);
  return r;
}

}  // namespace qjv::rules
