/*
 * Reads a permit's fields from its text lines, each by its own search over all the lines. The
 * Latin name line is looked up first because its position guides the choice of the Chinese name.
 * Dates are gathered from all lines before any is assigned, since the birth date is told apart
 * from the validity dates by comparing them. A field whose search finds nothing gets no key in the
 * map.
 */
#include "engine/rules/permit_rules.hpp"

#include <array>

#include "qjv/columns.hpp"
#include "text/unicode.hpp"

namespace qjv::rules {

namespace {

// Printed labels and headings of the card; a line holding one is never the holder's name.
// 姓名 (the same in both scripts) is the name's own label.
constexpr std::array<std::string_view, 26> kLabelWords = {
    "出生日期", "性别", "性別", "有效期", "签发",   "簽發",   "证件",   "證件", "次数",
    "次數",     "地点", "地點", "号码",   "號碼",   "台湾",   "台灣",   "居民", "通行",
    "中华",     "中華", "人民", "出入境", "管理局", "共和国", "共和國", "姓名"};

constexpr std::array<std::string_view, 42> kProvinces = {
    "广东",   "廣東", "北京", "上海", "福建", "浙江", "江苏", "江蘇",   "广西",  "廣西", "云南",
    "四川",   "湖南", "湖北", "山东", "山東", "河南", "河北", "辽宁",   "遼寧",  "吉林", "黑龙江",
    "黑龍江", "安徽", "江西", "贵州", "貴州", "陕西", "陝西", "甘肃",   "甘肅",  "青海", "海南",
    "重庆",   "重慶", "天津", "新疆", "西藏", "宁夏", "寧夏", "内蒙古", "內蒙古"};

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool is_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// The comma, hyphen or full stop is required because upper-case headings also pass
// latin_name_shape; a middle dot passes the shape but does not count here.
std::optional<size_t> latin_name_line(const Lines& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto shape = latin_name_shape(lines[i]);
    if (!shape || shape->size() < 3) continue;
    if (shape->find_first_of(U",-.") != std::u32string::npos) return i;
  }
  return std::nullopt;
}

bool is_permit_name_line(std::string_view line) {
  if (!is_cjk_name_line(line)) return false;
  for (std::string_view w : kLabelWords)
    if (contains(line, w)) return false;
  // A place name such as 福建 has the shape of a two-character name, so lines holding a province are
  // refused.
  return !find_province(line);
}

std::optional<size_t> choose_name_line(const Lines& lines, std::optional<size_t> latin_line) {
  std::vector<size_t> candidates;
  for (size_t i = 0; i < lines.size(); ++i)
    if (is_permit_name_line(lines[i])) candidates.push_back(i);
  if (candidates.empty()) return std::nullopt;
  if (!latin_line) return candidates.front();
  // The Chinese name is printed above the Latin one.
  std::optional<size_t> above;
  for (size_t c : candidates)
    if (c < *latin_line) above = c;
  return above ? *above : candidates.front();
}

// The character must be the whole trimmed line; one printed after its label on the same line is
// not picked up.
std::optional<std::string> exact_sex(const Lines& lines) {
  for (const std::string& line : lines) {
    const std::string t = unicode::trim(line);
    if (t == "男" || t == "女") return t;
  }
  return std::nullopt;
}

std::optional<std::string> permit_number(const Lines& lines) {
  for (const std::string& line : lines) {
    size_t i = 0;
    while (i < line.size()) {
      if (!is_digit(static_cast<unsigned char>(line[i]))) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < line.size() && is_digit(static_cast<unsigned char>(line[j])))
        ++j;
      const std::string_view run = std::string_view(line).substr(i, j - i);
      // The run is measured to its full length first, so eight digits inside a longer number do
      // not count. A run opening with 19 or 20 is left out because it reads as a date.
      if (run.size() == 8 && !run.starts_with("19") && !run.starts_with("20"))
        return std::string(run);
      i = j;
    }
  }
  return std::nullopt;
}

std::optional<std::string> issue_count(const Lines& lines) {
  for (const std::string& line : lines) {
    const std::string t = unicode::trim(line);
    // Sizes are in bytes, so a single Chinese character (three bytes) is already too long. For one
    // digit, front and back are the same byte. The text is returned as read, so "02" keeps its
    // zero.
    if ((t.size() == 1 || t.size() == 2) && is_digit(static_cast<unsigned char>(t[0])) &&
        is_digit(static_cast<unsigned char>(t.back())))
      return t;
  }
  return std::nullopt;
}

}  // namespace

// The returned view points into the constant table, so it stays valid after the line is gone.
std::optional<std::string_view> find_province(std::string_view line) {
  for (std::string_view p : kProvinces)
    if (contains(line, p)) return p;
  return std::nullopt;
}

std::vector<std::string> date_tokens(std::string_view line) {
  const std::u32string cps = unicode::to_u32(line);
  std::vector<std::string> tokens;
  size_t i = 0;
  // The test below reads four characters from i, so fewer than four left ends the search.
  while (i + 4 <= cps.size()) {
    const bool century =
        (cps[i] == U'1' && cps[i + 1] == U'9') || (cps[i] == U'2' && cps[i + 1] == U'0');
    if (!century || !is_digit(cps[i + 2]) || !is_digit(cps[i + 3])) {
      ++i;
      continue;
    }
    std::string digits;
    size_t k = i;
    // "2015.03.04-2020.03.03" fills eight digits at k = 10, giving 20150304; the search resumes at
    // the hyphen and then finds 20200303. A character that is neither a digit nor a listed
    // separator ends the attempt.
    for (; k < cps.size() && digits.size() < 8; ++k) {
      const char32_t c = cps[k];
      if (is_digit(c))
        digits += static_cast<char>(c);
      else if (!(c == U'-' || c == U'.' || c == U'/' || unicode::is_white_space(c)))
        break;
    }
    if (digits.size() == 8) {
      tokens.push_back(std::move(digits));
      // Resuming after the token prevents overlaps: in "20200101-20250101" a restart at the third
      // character would yield 20010120.
      i = k;
    } else {
      ++i;
    }
  }
  return tokens;
}

std::unordered_map<std::string, std::string> apply_permit_rules(const Lines& lines) {
  std::unordered_map<std::string, std::string> f;

  const auto latin_line = latin_name_line(lines);
  if (latin_line) f[col::ENGLISH_NAME] = normalize_english_name(lines[*latin_line]);
  if (const auto name_line = choose_name_line(lines, latin_line))
    f[col::CHINESE_NAME] = unicode::trim(lines[*name_line]);
  if (auto sex = exact_sex(lines)) f[col::SEX] = std::move(*sex);

  std::optional<std::pair<std::string, std::string>> validity;
  std::vector<std::string> singles;
  for (const std::string& line : lines) {
    std::vector<std::string> tokens = date_tokens(line);
    // A later line with two dates replaces an earlier pair, and dates past the second on a line
    // are ignored.
    if (tokens.size() >= 2)
      validity = std::make_pair(std::move(tokens[0]), std::move(tokens[1]));
    else if (tokens.size() == 1)
      singles.push_back(std::move(tokens[0]));
  }
  if (validity) {
    f[col::TAIBAOZHENG_VALID_FROM] = validity->first;
    f[col::TAIBAOZHENG_VALID_UNTIL] = validity->second;
    // The validity dates may also stand alone on their own lines; the birth date is another one.
    for (const std::string& d : singles) {
      // With validity 20150304 to 20200303 and lone dates 20150304 and 19800101, the first is
      // skipped as a repeat and 19800101 becomes the birth date. If all lone dates repeat the
      // validity, no birth date is set.
      if (d != validity->first && d != validity->second) {
        f[col::DATE_OF_BIRTH] = d;
        break;
      }
    }
  } else if (!singles.empty()) {
    // With no line holding two dates, the first lone date is taken as the birth date and the
    // validity keys stay absent.
    f[col::DATE_OF_BIRTH] = singles.front();
  }

  if (auto number = permit_number(lines)) f[col::TAIBAOZHENG_NUMBER] = std::move(*number);
  if (auto count = issue_count(lines)) f[col::TAIBAOZHENG_ISSUE_COUNT] = std::move(*count);
  // The topmost line naming a province wins; table order matters only within that line.
  for (const std::string& line : lines) {
    if (const auto province = find_province(line)) {
      f[col::TAIBAOZHENG_ISSUING_PLACE] = std::string(*province);
      break;
    }
  }
  return f;
}

}  // namespace qjv::rules
