/*
 * Tells a configured webhook that a recognition batch is done. The sending function gathers the
 * settings, project name and download links, picks the chat or the generic form by the URL, and
 * builds the body before it returns. Only the finished URL and body go to the background task,
 * which makes the blocking HTTP request. Links are optional throughout: without a running LAN
 * server or a LAN address the message goes out without them.
 */
#include "lan_server/webhook.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lan_server/addresses.hpp"
#include "lan_server/lan_config.hpp"

namespace qjv {

namespace {

constexpr long kWebhookTimeoutSeconds = 10;
constexpr std::string_view kDisplayName = "文卡速錄";
// The same value as the upload page's accent, #0f766e; in the JSON it appears as the plain number
// 1013358.
constexpr int kEmbedColour = 0x0F766E;
// The chat service's webhook hosts: each, or any sub-domain of it, right before the path.
constexpr std::array<std::string_view, 2> kChatHosts = {"discord.com", "discordapp.com"};

void log_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
}

// The links name the export routes without the access token: the receiver (often a chat service
// that keeps and shows its messages) is outside this machine, and the token would open every
// project's exports and uploads to whoever reads it. A receiver on the LAN that was given the
// access URL adds its "t" itself.
std::optional<WebhookLinks> download_links(AppState& state, const std::string& project_id) {
  // Only the port is copied out, so nothing refers to the server slot after the callback ends.
  const auto port = state.lan_server.with([](const std::optional<LanServerState>& slot) {
    return slot ? std::optional<std::uint16_t>(slot->port) : std::nullopt;
  });
  if (!port) return std::nullopt;
  const auto ips = lan_ipv4_addresses();
  // front() below needs at least one address; with several, the first one is used for all three
  // links.
  if (ips.empty()) return std::nullopt;
  const std::string base =
      fmt::format("http://{}:{}/api/projects/{}", ips.front(), *port, project_id);
  return WebhookLinks{base + "/export.json", base + "/export.csv", base + "/export.xlsx"};
}

// Without a write callback libcurl prints the reply body to standard output. Returning less than
// the full size would make it abort the transfer.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// Keeps the status line's code and reason ("404 Not Found").
std::size_t status_line(char* data, std::size_t size, std::size_t count, void* out) {
  std::string_view line(data, size * count);
  auto& status = *static_cast<std::string*>(out);
  // libcurl calls this once per header line, and other headers are passed over. If a reply brings
  // several status lines, such as an interim 100, the last one stays. "HTTP/1.1 404 Not Found"
  // plus its line end becomes "404 Not Found".
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
      rest.remove_suffix(1);
    status = std::string(rest);
  }
  return size * count;
}

}  // namespace

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rather than truncation keeps the fraction from going negative before 1970: -0.5 s
  // becomes second -1 plus 500 ms.
  const auto secs = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = text;
  // The shortest exact group wins: 250,000,000 ns gives ".250", 1,500,000 ns gives ".001500", and
  // 1 ns gives ".000000001".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  return out + "+00:00";
}

bool is_chat_webhook_url(std::string_view url) {
  std::string lower(url);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("/api/webhooks/") == std::string::npos) return false;
  // The "://" or "." in front makes the host match from a label's start, so a longer name that
  // merely ends in the same letters does not count. The "/" behind it means a URL with an explicit
  // port gets the generic form.
  for (std::string_view host : kChatHosts) {
    if (lower.find(fmt::format("://{}/", host)) != std::string::npos ||
        lower.find(fmt::format(".{}/", host)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string generic_webhook_payload(const std::string& project_id, const std::string& project_name,
                                    const RunSummary& summary,
                                    const std::optional<WebhookLinks>& links,
                                    const std::string& timestamp) {
  // The ordered type writes keys in the order they are assigned here.
  nlohmann::ordered_json j;
  j["event"] = "recognition.completed";
  j["projectId"] = project_id;
  j["projectName"] = project_name;
  nlohmann::ordered_json counts;
  counts["total"] = summary.total;
  counts["recognized"] = summary.recognized;
  counts["skipped"] = summary.skipped;
  counts["failed"] = summary.failed;
  counts["needsReview"] = summary.needs_review;
  j["summary"] = std::move(counts);
  // Without links the "download" key is absent, not null.
  if (links) {
    nlohmann::ordered_json d;
    d["json"] = links->json;
    d["csv"] = links->csv;
    d["xlsx"] = links->xlsx;
    j["download"] = std::move(d);
  }
  j["timestamp"] = timestamp;
  return j.dump();
}

std::string chat_webhook_payload(const std::string& project_name, const RunSummary& summary,
                                 const std::optional<WebhookLinks>& links) {
  std::string description = fmt::format(
      "**總張數** {}\u3000**已辨識** {}\u3000**需複查** {}\n**略過** {}\u3000**失敗** {}",
      summary.total, summary.recognized, summary.needs_review, summary.skipped, summary.failed);
  if (links) {
    description += fmt::format("\n\n下載：[JSON]({}) \u30FB [CSV]({}) \u30FB [Excel]({})",
                               links->json, links->csv, links->xlsx);
  }
  // nlohmann::json keeps keys sorted, the order this form is written in.
  nlohmann::json embed;
  // An empty name, as when the project is not found in the list, leaves the bare title without a
  // separator.
  embed["title"] = project_name.empty() ? std::string("辨識完成")
                                        : fmt::format("辨識完成 \u00B7 {}", project_name);
  embed["description"] = description;
  embed["color"] = kEmbedColour;
  nlohmann::json j;
  j["username"] = kDisplayName;
  j["embeds"] = nlohmann::json::array({embed});
  return j.dump();
}

void send_completion_webhook(const AppHandle& app, const std::string& project_id,
                             const RunSummary& summary) {
  auto state = app.registry.get();
  if (!state) return;
  const LanConfig config = load_lan_config(state->data_file(kLanConfigFile).parent_path());
  if (!config.webhook_url) return;
  std::string name;
  for (const auto& p : state->store->list_projects()) {
    if (p.id == project_id) {
      name = p.name;
      break;
    }
  }
  const auto links = download_links(*state, project_id);
  const std::string timestamp = format_rfc3339_utc(std::chrono::system_clock::now());
  std::string body;
  // dump() throws when a string is not valid UTF-8, for instance a project name; the message is
  // then logged and dropped, and the exception does not reach the caller.
  try {
    body = is_chat_webhook_url(*config.webhook_url)
               ? chat_webhook_payload(name, summary, links)
               : generic_webhook_payload(project_id, name, summary, links, timestamp);
  } catch (const std::exception& e) {
    log_line(fmt::format("[lan_server] webhook serialize failed: {}", e.what()));
    return;
  }
  // The task owns its own URL and body, because the configuration and the caller's arguments may
  // be gone when it runs.
  app.runtime.spawn(
      [url = *config.webhook_url, body = std::move(body)] { post_webhook(url, body); });
}

void post_webhook(const std::string& url, const std::string& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    log_line("[lan_server] webhook send failed: the HTTP client could not be created");
    return;
  }
  CURL* c = curl.get();
  // Replaces the form content type libcurl would send by default. The list is not copied by
  // libcurl, so it has to live until the transfer ends.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
  std::string status;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // A configured URL with another scheme, such as file, fails instead of being opened.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which does not work well with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must outlive the perform call. The
  // explicit size below spares it from searching for a terminating zero.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kWebhookTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, status_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &status);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    log_line(fmt::format("[lan_server] webhook send failed: {}", curl_easy_strerror(rc)));
    return;
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // CURLE_OK only says that an answer came. Redirects are not followed by default, so a 302 is
  // logged here as well.
  if (code < 200 || code > 299) log_line(fmt::format("[lan_server] webhook non-2xx: {}", status));
}

}  // namespace qjv
