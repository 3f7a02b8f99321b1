/*
 * Turns the engine's field values and MRZ lines into the row that is stored for an image. A
 * passport row first takes what its MRZ offers, then has its names settled and swapped numbers put
 * back, and is checked last; other types only get their source file and checks. All steps edit the
 * same row in place and read what earlier steps wrote, so their order matters.
 */
#include "recognition/result_mapping.hpp"

#include <fmt/core.h>

#include <tuple>

#include "mrz/mrz_repair.hpp"
#include "recognition/mrz_reconciliation.hpp"
#include "recognition/names.hpp"
#include "recognition/plausibility.hpp"
#include "text/text_helpers.hpp"
#include "text/unicode.hpp"

namespace qjv {
namespace {

constexpr size_t kTd3Length = 44;

std::string value_of(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

bool is_blank(std::string_view s) {
  return unicode::trim(s).empty();
}

// Works on code points, so that the cuts and padding to 44 made on the result count characters
// rather than bytes.
std::u32string without_blanks(std::string_view text) {
  std::u32string out;
  for (char32_t c : unicode::to_u32(unicode::trim(text)))
    if (c != U' ') out.push_back(c);
  return out;
}

bool is_mrz_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '<';
}

// A string that passes is pure ASCII, so its byte size is also its character count; the length
// tests in parse_td3_lines rely on this.
bool all_mrz_chars(std::string_view s) {
  for (char c : s)
    if (!is_mrz_char(c)) return false;
  return true;
}

// Takes the year from the key, so "20250314" gives 2025. A key that is too short or has a
// non-digit in its first four places falls back to the local clock.
int year_of(std::string_view today) {
  if (today.size() < 4) return local_current_year();
  int year = 0;
  for (char c : today.substr(0, 4)) {
    if (c < '0' || c > '9') return local_current_year();
    year = year * 10 + (c - '0');
  }
  return year;
}

// English name from the MRZ; Taiwan writes hyphenated given names (CHEN, TAI-MING).
std::optional<std::string> mrz_english_name(const MrzResult& mrz) {
  const std::string surname = unicode::trim(mrz.surname.value_or(""));
  std::string given = unicode::trim(mrz.given_names.value_or(""));
  if (mrz.nationality && unicode::trim(*mrz.nationality) == "TWN") {
    std::string joined;
    std::string word;
    for (char32_t c : unicode::to_u32(given)) {
      if (unicode::is_white_space(c)) {
        // Empty words are skipped, so a run of several blanks still gives one hyphen. The last
        // word has no blank after it and is added after the loop.
        if (!word.empty()) joined += (joined.empty() ? "" : "-") + word;
        word.clear();
      } else {
        word += unicode::to_utf8(c);
      }
    }
    if (!word.empty()) joined += (joined.empty() ? "" : "-") + word;
    given = std::move(joined);
  }
  if (!surname.empty() && !given.empty()) return fmt::format("{}, {}", surname, given);
  if (surname.empty() && !given.empty()) return given;
  if (!surname.empty()) return surname;
  return std::nullopt;
}

// How far the MRZ is trusted depends on its validity: a valid one overwrites the row, an invalid
// one is reconciled with a passport number already read, and without such a number it only fills
// blank columns.
void map_passport_mrz(ResultRow& row, const MrzLines& lines, int year) {
  std::string line1 = normalize_mrz_line(lines.first);
  std::string line2 = clean_mrz_line2(lines.second);
  // The repair gets the lines as the engine read them, not the cleaned ones, and replaces both
  // together when it succeeds.
  if (auto repaired = repair_td3_lines(lines.first, lines.second, year))
    std::tie(line1, line2) = std::move(*repaired);
  // Stored before parsing, so lines that cannot be parsed are still kept in the row, beside a
  // "false" in MRZ_VALIDATED.
  set_field(row, col::MRZ_RAW, fmt::format("{}|{}", line1, line2));
  const auto mrz = parse_td3_lines(line1, line2, year);
  if (!mrz) {
    set_field(row, col::MRZ_VALIDATED, "false");
    return;
  }
  if (is_blank(value_of(row, col::ENGLISH_NAME)))
    if (auto name = mrz_english_name(*mrz)) set_field(row, col::ENGLISH_NAME, *name);

  const auto document_number = mrz_document_number(*mrz);
  const auto personal_number = mrz_personal_number(*mrz);
  const auto sex = sex_to_chinese(*mrz);
  if (mrz->valid) {
    const std::pair<const char*, const std::optional<std::string>&> values[] = {
        {col::PASSPORT_NUMBER, document_number},
        {col::DATE_OF_BIRTH, mrz->date_of_birth},
        {col::PASSPORT_EXPIRY_DATE, mrz->date_of_expiry},
        {col::ID_NUMBER, personal_number},
        {col::SEX, sex}};
    // Values that the MRZ does not give leave the engine's reading in place.
    for (const auto& [key, value] : values)
      if (value) set_field(row, key, *value);
    set_field(row, col::MRZ_VALIDATED, "true");
  } else if (!is_blank(value_of(row, col::PASSPORT_NUMBER))) {
    // Must run before numbers_corroborated, which judges the numbers as they stand in the row
    // after reconciling.
    reconcile_numbers_with_mrz(row, *mrz);
    set_field(row, col::MRZ_VALIDATED, numbers_corroborated(row, *mrz) ? "manual" : "false");
  } else {
    // An invalid MRZ may supply an identity number only if it has the Taiwan format; the checksum
    // is not tested here.
    const std::optional<std::string> id_number =
        personal_number && is_taiwan_id_format(*personal_number) ? personal_number : std::nullopt;
    const std::pair<const char*, const std::optional<std::string>&> values[] = {
        {col::PASSPORT_NUMBER, document_number},
        {col::DATE_OF_BIRTH, mrz->date_of_birth},
        {col::PASSPORT_EXPIRY_DATE, mrz->date_of_expiry},
        {col::ID_NUMBER, id_number},
        {col::SEX, sex}};
    for (const auto& [key, value] : values)
      if (value && !is_blank(*value) && is_blank(value_of(row, key))) set_field(row, key, *value);
    // The passport number was blank on entering this branch, so a number present now came from the
    // MRZ itself.
    set_field(row, col::MRZ_VALIDATED,
              is_blank(value_of(row, col::PASSPORT_NUMBER)) ? "false" : "manual");
  }
}

// A Taiwan identity number read as the passport number and a passport number as the identity
// number are put back in their places.
void unswap_numbers(ResultRow& row) {
  const std::string p = unicode::trim(value_of(row, col::PASSPORT_NUMBER));
  const std::string i = unicode::trim(value_of(row, col::ID_NUMBER));
  // Both columns must show the other's shape before anything moves: "A123456789" as passport
  // number with "312345678" as identity number is swapped, but either one alone is left as it is.
  if (!is_taiwan_id_format(p) || !is_n_digits(i, 9)) return;
  set_field(row, col::PASSPORT_NUMBER, i);
  set_field(row, col::ID_NUMBER, p);
  set_field(row, col::FIELD_CORRECTED, "passport_id_swapped");
  if (!taiwan_id_checksum_ok(p)) set_field(row, col::FIELD_REVIEW, "1");
}

}  // namespace

// Inserts or overwrites, and returns the value that was replaced, or nothing when the key is new.
std::optional<std::string> set_field(ResultRow& row, const std::string& key, std::string value) {
  auto it = row.find(key);
  if (it == row.end()) {
    row.emplace(key, std::move(value));
    return std::nullopt;
  }
  std::string previous = std::move(it->second);
  it->second = std::move(value);
  return previous;
}

// Gives exactly 44 characters by cutting or by padding with "<". Characters outside the MRZ
// alphabet are kept here and rejected by parse_td3_lines.
std::string normalize_mrz_line(std::string_view text) {
  std::u32string line = without_blanks(text);
  line.resize(std::min(line.size(), kTd3Length));
  line.resize(kTd3Length, U'<');
  return unicode::to_utf8(line);
}

std::string clean_mrz_line2(std::string_view text) {
  std::u32string line = without_blanks(text);
  line.resize(std::min(line.size(), kTd3Length));
  return unicode::to_utf8(line);
}

std::optional<MrzResult> parse_td3_lines(std::string_view line1, std::string_view line2,
                                         int current_year) {
  if (line1.size() != kTd3Length || !all_mrz_chars(line1)) return std::nullopt;
  if (!all_mrz_chars(line2)) return std::nullopt;
  if (line2.size() == kTd3Length) return parse_td3_mrz(line1, line2, current_year);
  // In the TD3 layout the first 28 characters reach through the expiry date's check digit, so a
  // shorter line would lack one of the main fields.
  if (line2.size() < 28 || line2.size() > 43) return std::nullopt;
  std::string padded(line2);
  padded.resize(kTd3Length, '<');
  MrzResult mrz = parse_td3_mrz(line1, padded, current_year);
  mrz.raw_lines = {std::string(line1), std::string(line2)};
  return mrz;
}

ResultRow map_result_to_row(DocType type, ResultRow row, const std::optional<MrzLines>& mrz,
                            std::string_view file_name, std::string_view today) {
  // Resolved once, so that the MRZ century choice and the plausibility check use the same day.
  const std::string today_key = today.empty() ? local_date_key() : std::string(today);
  const std::string file(file_name);
  switch (type) {
    case DocType::Taibaozheng:
      set_field(row, col::SOURCE_FILES, file);
      set_field(row, col::TAIBAOZHENG_SOURCE, file);
      check_name_consistency(row);
      check_field_plausibility(type, row, today_key);
      check_document_numbers(type, row);
      return row;
    case DocType::IdCard:
    case DocType::Unrecognized:
      // Naming the image marks it as read, so the next run neither reads it nor merges it again.
      set_field(row, col::SOURCE_FILES, file);
      check_field_plausibility(type, row, today_key);
      return row;
    case DocType::Passport:
      break;
  }

  set_field(row, col::SOURCE_FILES, file);
  set_field(row, col::PASSPORT_SOURCE, file);
  // Runs first because the name and number steps below work on the values it may fill in or
  // overwrite.
  if (mrz) map_passport_mrz(row, *mrz, year_of(today_key));
  reconcile_visible_english_name(row);
  choose_chinese_name(row);
  write_taiwan_name_in_traditional(row);
  unswap_numbers(row);
  // Comes after unswap_numbers, since each number must be in its own column to pass. Only an
  // explicit "false" is raised to "manual"; a row without the flag does not gain one.
  if (value_of(row, col::MRZ_VALIDATED) == "false" &&
      is_n_digits(value_of(row, col::PASSPORT_NUMBER), 9) &&
      is_valid_taiwan_id(unicode::trim(value_of(row, col::ID_NUMBER))))
    set_field(row, col::MRZ_VALIDATED, "manual");
  check_name_consistency(row);
  check_field_plausibility(type, row, today_key);
  check_document_numbers(type, row);
  return row;
}

ResultRow map_result_to_row(DocType type,
                            const std::unordered_map<std::string, std::string>& fields,
                            const std::optional<MrzLines>& mrz, std::string_view file_name,
                            std::string_view today) {
  return map_result_to_row(type, ResultRow(fields.begin(), fields.end()), mrz, file_name, today);
}

}  // namespace qjv
