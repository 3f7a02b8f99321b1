#pragma once
// What the page polls: a project's run status, how many images wait, and its rows with the
// display-time verdicts. None of them fails: locked or invalid ids give the empty answer.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/project_status.hpp"
#include "qjv/project.hpp"

namespace qjv {

// The project's entry, or status "idle" with zeros.
ProjectStatus get_status(AppState& state, const std::string& project_id);
nlohmann::ordered_json status_json(const ProjectStatus& status);

std::uint64_t count_pending_images(AppState& state, const std::string& project_id);

// The stored rows, each with the MRZ comparison and name check repeated for display; nothing is
// written back.
std::vector<ResultRow> get_results(AppState& state, const std::string& project_id);

}  // namespace qjv
