#include "processing/views.hpp"

#include <fmt/format.h>

#include "processing/pending_images.hpp"
#include "qjv/project.hpp"
#include "qjv/recognition.hpp"

namespace qjv {

namespace {

bool may_read(const AppState& state, const std::string& project_id) {
  return state.unlocked.load() && is_valid_project_id(project_id);
}

}  // namespace

ProjectStatus get_status(AppState& state, const std::string& project_id) {
  ProjectStatus idle{"idle", 0, 0, 0, 0, 0};
  if (!may_read(state, project_id)) return idle;
  return state.project_status.with([&](const auto& map) {
    const auto it = map.find(project_id);
    return it == map.end() ? idle : it->second;
  });
}

nlohmann::ordered_json status_json(const ProjectStatus& s) {
  return nlohmann::ordered_json{{"total", s.total},         {"preprocessed", s.preprocessed},
                                {"processed", s.processed}, {"skipped", s.skipped},
                                {"failed", s.failed},       {"status", s.status}};
}

std::uint64_t count_pending_images(AppState& state, const std::string& project_id) {
  if (!may_read(state, project_id)) return 0;
  return pending_images(*state.store, project_id).size();
}

std::vector<ResultRow> get_results(AppState& state, const std::string& project_id) {
  if (!may_read(state, project_id)) return {};
  auto rows = state.store->read_rows(project_id);
  const std::string today = local_date_key();
  for (auto& row : rows) {
    if (!row.empty()) {
      const auto raw = row.find(col::MRZ_RAW);
      if (auto mrz = raw == row.end() ? std::nullopt : parse_mrz_raw(raw->second)) {
        reconcile_numbers_with_mrz(row, *mrz);
        const auto verdict = row.find(col::MRZ_VALIDATED);
        if (verdict != row.end() && verdict->second == "false" && !mrz->valid &&
            numbers_corroborated(row, *mrz)) {
          verdict->second = "manual";
        }
      }
    }
    check_name_consistency(row);
    // Which comparison raised the flag, so the page gives the operator that reason. Not stored.
    if (row.count(col::NAME_REVIEW)) {
      row["name_review_reason"] = std::string(name_review_reason_key(name_review_reason(row)));
    }
    // The field checks run again on the values as they stand, so a flag that an earlier rule set
    // and nothing on the page can answer goes; the reason and the fields it names let the page
    // say what to check and keep those fields editable. Not stored.
    const auto review = review_stored_row(row, today);
    if (review.issue == FieldIssue::None) {
      row.erase(col::FIELD_REVIEW);
    } else {
      // Not `= "1"`: GCC 12 takes that assignment, inlined here, for an overlapping copy.
      row.insert_or_assign(col::FIELD_REVIEW, std::string(1, '1'));
      row["field_review_reason"] = std::string(field_issue_key(review.issue));
      row["field_review_fields"] = fmt::format("{}", fmt::join(review.fields, ","));
    }
  }
  return rows;
}

}  // namespace qjv
