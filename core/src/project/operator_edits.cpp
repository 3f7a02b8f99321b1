#include "project/operator_edits.hpp"

#include <nlohmann/json.hpp>

namespace qjv {

namespace {

// Columns the operator never edits: the row's identity and where its images are.
bool is_bookkeeping(const std::string& column) {
  return column == col::ROW_ID || column == col::SOURCE_FILES || column == col::OPERATOR_EDITS;
}

bool is_stored_column(const std::string& column) {
  for (auto c : RESULT_COLUMNS) {
    if (c == column) return true;
  }
  return false;
}

std::string value_of(const ResultRow& row, const std::string& key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

std::map<std::string, std::string> operator_edits(const ResultRow& row) {
  std::map<std::string, std::string> edits;
  auto it = row.find(col::OPERATOR_EDITS);
  if (it == row.end() || it->second.empty()) return edits;
  auto j = nlohmann::json::parse(it->second, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return edits;
  for (const auto& [column, before] : j.items()) {
    if (before.is_string() && is_stored_column(column) && !is_bookkeeping(column)) {
      edits.emplace(column, before.get<std::string>());
    }
  }
  return edits;
}

ResultRow updates_recording_operator_edits(const ResultRow& stored, ResultRow updates) {
  // The record is this function's alone: one sent with the updates never replaces it.
  updates.erase(col::OPERATOR_EDITS);
  auto edits = operator_edits(stored);
  const std::size_t before = edits.size();
  for (const auto& [column, value] : updates) {
    if (is_bookkeeping(column) || !is_stored_column(column)) continue;
    const std::string old = value_of(stored, column);
    if (value != old) edits.emplace(column, old);
  }
  if (edits.size() != before) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [column, old] : edits)
      j[column] = old;
    updates.insert_or_assign(col::OPERATOR_EDITS,
                             j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return updates;
}

ResultRow as_recognised(const ResultRow& row) {
  ResultRow recognised = row;
  for (const auto& [column, before] : operator_edits(row))
    recognised.insert_or_assign(column, before);
  return recognised;
}

}  // namespace qjv
