#include "processing/views.hpp"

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
  }
  return rows;
}

}  // namespace qjv
