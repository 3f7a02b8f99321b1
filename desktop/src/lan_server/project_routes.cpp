/*
 * Answers the two project queries with JSON built from the application state. The list is read
 * from the store, the run status from the in-memory status map, and neither changes anything.
 */
#include "lan_server/project_routes.hpp"

#include <nlohmann/json.hpp>

#include "qjv/project.hpp"

namespace qjv {

HttpResponse lan_list_projects(const AppState& state) {
  // Made an array from the start, so that no projects gives [] and not null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& p : state.store->list_projects()) {
    nlohmann::ordered_json entry;
    entry["id"] = p.id;
    entry["name"] = p.name;
    entry["recordCount"] = p.record_count;
    list.push_back(std::move(entry));
  }
  HttpResponse res;
  res.set_content(list.dump(), "application/json");
  return res;
}

HttpResponse lan_project_status(AppState& state, const std::string& id) {
  // nlohmann::json keeps its keys sorted, which is the order this reply is written in.
  const nlohmann::json reply = state.project_status.with([&](const auto& map) {
    nlohmann::json j;
    auto it = map.find(id);
    // A project without an entry is reported as idle, and so is an id that does not exist: the
    // store is not asked.
    if (it == map.end()) {
      j["status"] = "idle";
      return j;
    }
    const ProjectStatus& s = it->second;
    j["failed"] = s.failed;
    j["preprocessed"] = s.preprocessed;
    j["processed"] = s.processed;
    j["skipped"] = s.skipped;
    j["status"] = s.status;
    j["total"] = s.total;
    return j;
  });
  HttpResponse res;
  res.set_content(reply.dump(), "application/json");
  return res;
}

}  // namespace qjv
