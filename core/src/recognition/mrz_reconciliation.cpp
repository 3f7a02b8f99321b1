/*
 * Uses the second line of a passport's machine-readable zone to check and correct the passport and
 * ID numbers of a row. Numbers are cut out by position, with the parsed fields as fallback, and
 * compared through date_key_or_cleaned rather than as raw text.
 */
#include "recognition/mrz_reconciliation.hpp"

#include "recognition/result_mapping.hpp"
#include "text/text_helpers.hpp"
#include "text/unicode.hpp"

namespace qjv {
namespace {

std::string value_of(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

// Takes columns [start, end) but stops at the first filler: "AB12345<<" from 0 to 9 gives
// "AB12345". A slice that starts with a filler or past the line's end gives nullopt.
std::optional<std::string> mrz_slice(const MrzResult& mrz, size_t start, size_t end) {
  const std::u32string line = unicode::to_u32(mrz.raw_lines[1]);
  if (start >= line.size()) return std::nullopt;
  std::u32string out;
  for (size_t i = start; i < std::min(end, line.size()) && line[i] != U'<'; ++i)
    out.push_back(line[i]);
  if (out.empty()) return std::nullopt;
  return unicode::to_utf8(out);
}

std::optional<std::string> sex_to_chinese(const MrzResult& mrz) {
  if (!mrz.sex) return std::nullopt;
  const std::string sex = unicode::trim(*mrz.sex);
  if (sex == "F" || sex == "f") return "女";
  if (sex == "M" || sex == "m") return "男";
  return std::nullopt;
}

std::optional<std::string> mrz_document_number(const MrzResult& mrz) {
  if (auto s = mrz_slice(mrz, 0, 9)) return s;
  return mrz.document_number;
}

std::optional<std::string> mrz_personal_number(const MrzResult& mrz) {
  if (auto s = mrz_slice(mrz, 28, 42)) return s;
  return mrz.personal_number;
}

void reconcile_numbers_with_mrz(ResultRow& row, const MrzResult& mrz) {
  const auto d = mrz_document_number(mrz);
  const auto p = mrz_personal_number(mrz);
  if (!d || !p) return;
  const std::string dk = date_key_or_cleaned(*d);
  const std::string pk = date_key_or_cleaned(*p);
  // Two equal numbers could not tell which field is which, so nothing is changed.
  if (dk.empty() || pk.empty() || dk == pk) return;

  const std::string i = value_of(row, col::ID_NUMBER);
  const std::string rpk = date_key_or_cleaned(value_of(row, col::PASSPORT_NUMBER));
  const std::string rik = date_key_or_cleaned(i);
  if (rpk == pk && rik == dk) {
    set_field(row, col::PASSPORT_NUMBER, *d);
    set_field(row, col::ID_NUMBER, *p);
    return;
  }
  // The same number stands in both fields: the field it belongs to stays and the other is filled
  // from the zone. The ID number is only replaced by one in Taiwan ID format.
  if (!rpk.empty() && rpk == rik) {
    if (rpk == dk && is_taiwan_id_format(*p))
      set_field(row, col::ID_NUMBER, *p);
    else if (rpk == pk)
      set_field(row, col::PASSPORT_NUMBER, *d);
    return;
  }
  // The passport number agrees but the ID number does not. The zone wins only if its number has
  // the Taiwan ID format and the row's lacks it.
  if (rpk == dk && !rik.empty() && rik != pk && is_taiwan_id_format(*p) && !is_taiwan_id_format(i))
    set_field(row, col::ID_NUMBER, *p);
}

bool numbers_corroborated(const ResultRow& row, const MrzResult& mrz) {
  const std::pair<const char*, std::optional<std::string>> pairs[] = {
      {col::PASSPORT_NUMBER, mrz_document_number(mrz)},
      {col::DATE_OF_BIRTH, mrz.date_of_birth},
      {col::PASSPORT_EXPIRY_DATE, mrz.date_of_expiry},
      {col::ID_NUMBER, mrz_personal_number(mrz)},
  };
  // All four values must be present on both sides and agree; one gap is enough for false.
  for (const auto& [key, mrz_value] : pairs) {
    const std::string value = value_of(row, key);
    if (!mrz_value || unicode::trim(value).empty()) return false;
    if (date_key_or_cleaned(value) != date_key_or_cleaned(*mrz_value)) return false;
  }
  return true;
}

std::optional<MrzResult> parse_mrz_raw(std::string_view text) {
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos || text.find('|', bar + 1) != std::string_view::npos)
    return std::nullopt;
  return parse_td3_lines(normalize_mrz_line(text.substr(0, bar)),
                         clean_mrz_line2(text.substr(bar + 1)));
}

}  // namespace qjv
