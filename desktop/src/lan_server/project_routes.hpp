#pragma once
// The two read-only routes: the project list and one project's run status.
#include <string>

#include "app/app_state.hpp"

namespace httplib {
struct Response;
}

namespace qjv {

// GET /api/projects: [{"id","name","recordCount"}] in the desktop list's order.
void lan_list_projects(const AppState& state, httplib::Response& res);

// GET /api/projects/{id}/status: the run's counters in key order, or {"status":"idle"}.
void lan_project_status(AppState& state, const std::string& id, httplib::Response& res);

}  // namespace qjv
