#pragma once
// Comparing a row with a passport MRZ that failed its checks: the MRZ numbers, the sex as the
// table stores it, repairing swapped or duplicated numbers, and whether the row corroborates it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qjv/columns.hpp"
#include "qjv/mrz/mrz_parser.hpp"

namespace qjv {

// Characters [start, min(end, length)) of MRZ line 2, up to the first "<"; none when nothing
// is taken.
std::optional<std::string> mrz_slice(const MrzResult& mrz, size_t start, size_t end);
// "男" for M, "女" for F (either case, blanks around allowed); none otherwise.
std::optional<std::string> sex_to_chinese(const MrzResult& mrz);

// Puts the MRZ document and personal numbers back where the row has them swapped or doubled.
void reconcile_numbers_with_mrz(ResultRow& row, const MrzResult& mrz);
// Passport number, birth date, expiry date and identity number all agree with the MRZ.
bool numbers_corroborated(const ResultRow& row, const MrzResult& mrz);

// Re-parses a stored `mrz_raw` ("line1|line2").
std::optional<MrzResult> parse_mrz_raw(std::string_view text);

// The MRZ document number (line 2 positions 0-8) and personal number (28-41).
std::optional<std::string> mrz_document_number(const MrzResult& mrz);
std::optional<std::string> mrz_personal_number(const MrzResult& mrz);

}  // namespace qjv
