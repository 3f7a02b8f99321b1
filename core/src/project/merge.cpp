#include "project/merge.hpp"

#include <string>

#include "common/uuid.hpp"
#include "project/operator_edits.hpp"
#include "project/person_key.hpp"

namespace qjv {

namespace {

bool has_value(const ResultRow& row, const std::string& key) {
  auto it = row.find(key);
  return it != row.end() && !it->second.empty();
}

void merge_into(ResultRow& target, const ResultRow& incoming) {
  const bool from_passport = has_value(incoming, col::PASSPORT_NUMBER);
  // What the operator saved stands, whatever a later photo reads.
  const auto corrected = operator_edits(target);
  for (std::string_view column_view : RESULT_COLUMNS) {
    const std::string column(column_view);
    if (column == col::ROW_ID || column == col::OPERATOR_EDITS || corrected.count(column)) continue;
    auto in = incoming.find(column);
    if (in == incoming.end() || in->second.empty()) continue;
    const std::string& value = in->second;
    if (column == col::SOURCE_FILES) {
      std::string& files = target[column];
      files = files.empty() ? value : files + "|" + value;
    } else if (column == col::MRZ_VALIDATED) {
      // The latest verdict wins.
      target[column] = value;
    } else if (column == col::CHINESE_NAME && from_passport) {
      // A passport's Chinese name outranks one read from another document.
      target[column] = value;
    } else if (!has_value(target, column)) {
      target[column] = value;
    }
  }
}

}  // namespace

void merge_row(std::vector<ResultRow>& rows, ResultRow new_row, int current_year) {
  const PersonKey key = person_key(new_row, current_year);
  if (key.complete()) {
    for (ResultRow& row : rows) {
      // A row whose name, birth date or sex the operator corrected is still the person a photo
      // of the same document reads as: its key as recognised matches too.
      if (person_key(row, current_year) == key ||
          (has_value(row, col::OPERATOR_EDITS) &&
           person_key(as_recognised(row), current_year) == key)) {
        merge_into(row, new_row);
        return;
      }
    }
  }
  if (new_row.find(col::ROW_ID) == new_row.end()) new_row[col::ROW_ID] = random_uuid_prefix(8);
  rows.push_back(std::move(new_row));
}

}  // namespace qjv
