#pragma once
// The end-of-run hook of the LAN server's completion webhook.
#include <string>

#include "app/app_handle.hpp"
#include "processing/run_status.hpp"

namespace qjv {

// Prepares the webhook for a finished run and sends it in the background; returns at once and
// never fails the run.
void send_completion_webhook(const AppHandle& app, const std::string& project_id,
                             const RunSummary& summary);

}  // namespace qjv
