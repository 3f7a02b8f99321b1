#pragma once
// Who a row is about, as the merge compares it: normalised English name, birth-date key, sex.
#include <string>

#include "mrz/mrz_parser.hpp"
#include "qjv/columns.hpp"

namespace qjv {

struct PersonKey {
  std::string name;        // upper-cased, ",", "-", "." as blanks, single blanks between words
  std::string birth_date;  // YYYYMMDD key, else the value trimmed and upper-cased
  std::string sex;         // "M", "F", or the value trimmed and upper-cased

  bool complete() const { return !name.empty() && !birth_date.empty() && !sex.empty(); }
  bool operator==(const PersonKey&) const = default;
};

// `current_year` resolves two-digit birth years.
PersonKey person_key(const ResultRow& row, int current_year = local_current_year());

}  // namespace qjv
