#pragma once
// The message a finished batch sends to the configured webhook: a generic JSON document, or a
// chat embed for the chat service's webhooks, with download links while the LAN server runs.
#include <chrono>
#include <optional>
#include <string>

#include "app/app_handle.hpp"

namespace qjv {

struct WebhookLinks {
  std::string json;
  std::string csv;
  std::string xlsx;
};

// RFC 3339 in UTC ("+00:00"); the fraction only when not zero, in 3, 6 or 9 digits.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);

// True for the chat service's webhook URLs (ASCII case ignored).
bool is_chat_webhook_url(std::string_view url);

// The generic document and the chat embed, compact JSON.
std::string generic_webhook_payload(const std::string& project_id, const std::string& project_name,
                                    const RunSummary& summary,
                                    const std::optional<WebhookLinks>& links,
                                    const std::string& timestamp);
std::string chat_webhook_payload(const std::string& project_name, const RunSummary& summary,
                                 const std::optional<WebhookLinks>& links);

// Builds the message for a finished batch and posts it in the background; returns at once.
// Nothing is sent without a configured URL; failures are written to standard error only.
void send_completion_webhook(const AppHandle& app, const std::string& project_id,
                             const RunSummary& summary);

// Posts `body` as JSON with a 10-second limit for the whole request; no retry.
void post_webhook(const std::string& url, const std::string& body);

}  // namespace qjv
