#pragma once
// The two read-only routes: the project list and one project's run status.
#include <string>

#include "app/app_state.hpp"
#include "lan_server/http.hpp"

namespace qjv {

// GET /api/projects: [{"id","name","recordCount"}] in the desktop list's order.
HttpResponse lan_list_projects(const AppState& state);

// GET /api/projects/{id}/status: the run's counters in key order, or {"status":"idle"}.
HttpResponse lan_project_status(AppState& state, const std::string& id);

}  // namespace qjv
