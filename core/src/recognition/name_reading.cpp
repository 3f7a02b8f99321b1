/*
 * Crops the name area out of a passport page and weighs a recogniser's answer about it against the
 * row. name_candidates splits the answer into possible names, and both users try them in order.
 * apply_name_ocr writes to the row, and only accepts a longer name that keeps the present
 * characters in order. agreeing_name leaves the row alone and searches for a run of characters
 * that passes the consistency check with the English name.
 */
#include "recognition/name_reading.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "pipeline/json_reply.hpp"
#include "recognition/names.hpp"
#include "recognition/result_mapping.hpp"
#include "text/unicode.hpp"

namespace qjv {
namespace {

// Where the name sits on a prepared passport page, as fractions of its sides.
constexpr float kRoiLeft = 0.28f, kRoiRight = 0.66f, kRoiTop = 0.2f, kRoiBottom = 0.5f;
// Narrower crops are doubled: the recognisers read small print better enlarged.
constexpr int kEnlargeBelowWidth = 900;
constexpr int kCropJpegQuality = 75;
// Chinese names run to four characters (a compound surname and two given-name characters).
constexpr size_t kLongestName = 4;

bool is_name_cjk(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2A6DF);
}
bool is_name_separator(char32_t cp) {
  return cp == 0x30FB || cp == 0x00B7;
}

std::u32string cjk_only(std::string_view text) {
  std::u32string out;
  for (char32_t cp : unicode::to_u32(text))
    if (is_name_cjk(cp)) out.push_back(cp);
  return out;
}

// Characters may be inserted but not reordered: 王明 is found in 王小明, but not in 明王. An empty needle
// is found in everything.
bool is_subsequence(const std::u32string& needle, const std::u32string& hay) {
  size_t i = 0;
  for (char32_t cp : hay)
    if (i < needle.size() && cp == needle[i]) ++i;
  return i == needle.size();
}

std::string field_or_empty(const ResultRow& row, const std::string& key) {
  const auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

std::vector<std::string> name_candidates(std::string_view answer) {
  std::vector<std::string> out;
  Result<nlohmann::json> parsed = fail("");
  try {
    // The whole answer is tried as JSON first; extract_json_reply gets the answers that do not
    // parse as they stand.
    parsed = nlohmann::json::parse(answer);
  } catch (const nlohmann::json::exception&) {
    parsed = extract_json_reply(answer);
  }
  if (parsed && parsed->is_object()) {
    const nlohmann::json* value = nullptr;
    if (auto it = parsed->find("chinese_name"); it != parsed->end() && it->is_string())
      value = &*it;
    else if (auto it2 = parsed->find("name"); it2 != parsed->end() && it2->is_string())
      value = &*it2;
    if (value != nullptr) {
      // A usable JSON name is the only candidate. If the value holds no Chinese character, the
      // answer is read line by line instead.
      if (auto name = filter_cjk_name(value->get<std::string>())) return {*name};
    }
  }
  size_t start = 0;
  while (start <= answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto name = filter_cjk_name(line)) {
      if (std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
    }
    start = end + 1;
  }
  if (out.empty()) {
    if (auto name = filter_cjk_name(answer)) out.push_back(*name);
  }
  return out;
}

}  // namespace

// replace_extension supplies the dot itself, so page.png becomes page.name.jpg beside the source.
std::filesystem::path name_crop_path(const std::filesystem::path& image_path) {
  auto p = image_path;
  p.replace_extension("name.jpg");
  return p;
}

Status<> crop_name_roi(const std::filesystem::path& source, const std::filesystem::path& crop) {
  auto image = read_image_file(source);
  if (!image) return fail(std::move(image).error());
  const int w = image->cols, h = image->rows;
  const auto at = [](float f, int side) {
    return static_cast<int>(round_half_away(f * static_cast<float>(side)));
  };
  const int x0 = at(kRoiLeft, w), y0 = at(kRoiTop, h);
  // The far edges are kept at least one pixel past the near ones and within the image, so rounding
  // on a tiny image cannot give an empty or overhanging rectangle.
  const int x1 = std::min(std::max(at(kRoiRight, w), x0 + 1), w);
  const int y1 = std::min(std::max(at(kRoiBottom, h), y0 + 1), h);
  cv::Mat roi = (*image)(cv::Rect(x0, y0, x1 - x0, y1 - y0));
  // A page 1000 pixels wide gives columns 280 to 660, a crop of 380, which is doubled to 760. The
  // doubling happens once, even if the result is still below the limit.
  if (roi.cols < kEnlargeBelowWidth) roi = resize_lanczos3(roi, roi.cols * 2, roi.rows * 2);

  std::error_code ec;
  if (crop.has_parent_path()) {
    std::filesystem::create_directories(crop.parent_path(), ec);
    if (ec) return fail(fmt::format("create {}: {}", crop.parent_path().string(), ec.message()));
  }
  return write_jpeg(crop, roi, kCropJpegQuality);
}

// Separators are kept in place but do not make a name by themselves, so text with only a dot gives
// nullopt. Everything else, such as Latin letters, digits and spaces, is dropped.
std::optional<std::string> filter_cjk_name(std::string_view text) {
  std::u32string kept;
  bool any_cjk = false;
  for (char32_t cp : unicode::to_u32(text)) {
    if (is_name_cjk(cp)) {
      any_cjk = true;
      kept.push_back(cp);
    } else if (is_name_separator(cp)) {
      kept.push_back(cp);
    }
  }
  if (!any_cjk) return std::nullopt;
  return unicode::to_utf8(kept);
}

bool apply_name_ocr(ResultRow& fields, std::string_view answer) {
  const std::u32string current = cjk_only(field_or_empty(fields, "chinese_name"));
  const size_t english_words = split_name_words(field_or_empty(fields, "english_name")).size();
  for (const auto& candidate : name_candidates(answer)) {
    const std::u32string cjk = cjk_only(candidate);
    // Lengths count Chinese characters only, without separators. With 王明 in the row and three
    // English words, 王小明 passes: it is longer, has a character for each word and keeps 王 and 明 in
    // order.
    if (cjk.size() <= current.size()) continue;
    // An English name without words says nothing about the length of the Chinese one.
    if (english_words > 0 && cjk.size() < english_words) continue;
    if (!current.empty() && !is_subsequence(current, cjk)) continue;
    set_field(fields, "chinese_name", candidate);
    // Run again because the name it judges has just changed.
    check_name_consistency(fields);
    return true;
  }
  return false;
}

std::optional<std::string> agreeing_name(const ResultRow& row, std::string_view answer) {
  const size_t words = split_name_words(field_or_empty(row, col::ENGLISH_NAME)).size();
  if (words == 0) return std::nullopt;
  for (const auto& candidate : name_candidates(answer)) {
    // A line of the crop may hold the name's label or a neighbour's characters too.
    const std::u32string cjk = cjk_only(candidate);
    // Shorter runs come first, from left to right. With three words and the line 姓名王小明, the runs
    // are 姓名王, 名王小 and 王小明, then those of four characters.
    for (size_t n = words; n <= std::min(cjk.size(), kLongestName); ++n) {
      for (size_t at = 0; at + n <= cjk.size(); ++at) {
        // Each run is tried on a copy, so `row` stays as it was. The name is returned from the
        // copy, with whatever the two calls below changed in it.
        ResultRow trial = row;
        trial[col::CHINESE_NAME] = unicode::to_utf8(cjk.substr(at, n));
        write_taiwan_name_in_traditional(trial);
        check_name_consistency(trial);
        if (!trial.count(col::NAME_REVIEW)) return trial[col::CHINESE_NAME];
      }
    }
  }
  return std::nullopt;
}

void remove_name_roi_image(const std::filesystem::path& crop) {
  std::error_code ec;
  std::filesystem::remove(crop, ec);
  // A failed deletion is only logged, as the caller gets no result to act on.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    std::fprintf(stderr, "failed to remove name ROI image %s: %s\n", crop.c_str(),
                 ec.message().c_str());
  }
}

}  // namespace qjv
