/*
 * Runs the completion webhook against a real HTTP server in the same process, and checks the time
 * format, the URL test and the chat payload as plain functions. A sending test starts a receiver,
 * saves its URL in the configuration, then calls the sender. The handler passes the request to the
 * test thread through vectors guarded by one mutex. The save has to come first, because the send
 * itself is given no URL.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lan_fixture.hpp"
#include "lan_server/addresses.hpp"
#include "lan_server/lan_config.hpp"
#include "lan_server/webhook.hpp"

namespace qjv {
namespace {

using testing::LanFixture;

// A webhook receiver on 127.0.0.1 answering every POST with `status`.
class Receiver {
 public:
  explicit Receiver(int status) {
    server_.Post(".*", [this, status](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
        types_.push_back(req.get_header_value("Content-Type"));
      }
      arrived_.notify_all();
      res.status = status;
    });
    // Bound before the thread starts, so url() has its port as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind return; otherwise join() would wait forever. Joining before the
  // members are destroyed keeps a handler from using a dead mutex or vector.
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  // Waits up to 20 seconds for the first request and gives "" on a timeout. The body stays in the
  // list, so a second call returns the same one.
  std::string next_body() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return !bodies_.empty(); });
    if (bodies_.empty()) return "";
    return bodies_.front();
  }
  // Does not wait: call it after next_body(), whose body was stored under the same lock as its
  // type.
  std::string type() {
    std::lock_guard lock(mutex_);
    return types_.empty() ? "" : types_.front();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> bodies_;
  std::vector<std::string> types_;
};

// Total 5 = 3 recognized + 1 skipped + 1 failed; the 2 needing review are not part of that sum.
const RunSummary kSummary{5, 3, 1, 1, 2};

TEST(LanWebhook, TimestampsCarryTheShortestExactFraction) {
  using namespace std::chrono;
  const auto base = sys_days{2026y / 12 / 14} + 19h + 5min + 7s;
  // The fraction grows in groups of three digits: none, then .250 (not .25), then six digits, then
  // nine.
  EXPECT_EQ(format_rfc3339_utc(base), "2026-12-14T19:05:07+00:00");
  EXPECT_EQ(format_rfc3339_utc(base + 250ms), "2026-12-14T19:05:07.250+00:00");
  EXPECT_EQ(format_rfc3339_utc(base + 1us), "2026-12-14T19:05:07.000001+00:00");
  EXPECT_EQ(format_rfc3339_utc(base + 7ns), "2026-12-14T19:05:07.000000007+00:00");
}

TEST(LanWebhook, ChatServiceUrlsGetTheEmbed) {
  EXPECT_TRUE(is_chat_webhook_url("https://discord.com/api/webhooks/1/x"));
  EXPECT_TRUE(is_chat_webhook_url("https://PTB.Discord.com/API/Webhooks/1/x"));
  EXPECT_TRUE(is_chat_webhook_url("https://discordapp.com/api/webhooks/1/x"));
  EXPECT_FALSE(is_chat_webhook_url("https://example.com/api/webhooks/1/x"));
  // Ends in discord.com but has no dot before it, so a bare suffix comparison would accept it.
  EXPECT_FALSE(is_chat_webhook_url("https://notdiscord.com/api/webhooks/1/x"));
  EXPECT_FALSE(is_chat_webhook_url("https://discord.com/other/1"));

  // An empty project name leaves the title without its " · " part, and absent links leave out the
  // download line.
  EXPECT_EQ(
      chat_webhook_payload("", kSummary, std::nullopt),
      R"x({"embeds":[{"color":1013358,"description":"**總張數** 5　**已辨識** 3　**需複查** 2\n**略過** 1　**失敗** 1","title":"辨識完成"}],"username":"文卡速錄"})x");
  const std::string with_links = chat_webhook_payload(
      "團", kSummary, WebhookLinks{"http://a/j?t=T", "http://a/c?t=T", "http://a/x?t=T"});
  EXPECT_NE(with_links.find(R"("title":"辨識完成 · 團")"), std::string::npos);
  EXPECT_NE(
      with_links.find(
          R"x(**失敗** 1\n\n下載：[JSON](http://a/j?t=T) ・ [CSV](http://a/c?t=T) ・ [Excel](http://a/x?t=T)")x"),
      std::string::npos);
}

TEST(LanWebhook, ReceiverGetsTheGenericFormWithLinksOnlyWhileTheServerRuns) {
  LanFixture fx;
  const std::string id = fx.create_project("團");
  {
    Receiver receiver(200);
    ASSERT_TRUE(save_lan_config(fx.app.data_dir(), {false, fx.port, receiver.url()}));
    send_completion_webhook(*fx.app.handle, id, kSummary);
    // ordered_json keeps the order as sent; plain json sorts its keys, and the summary dump below
    // would then begin with "failed".
    const auto body = nlohmann::ordered_json::parse(receiver.next_body());
    EXPECT_EQ(receiver.type(), "application/json");
    EXPECT_EQ(body["event"], "recognition.completed");
    EXPECT_EQ(body["projectId"], id);
    EXPECT_EQ(body["projectName"], "團");
    EXPECT_EQ(body["summary"].dump(),
              R"({"total":5,"recognized":3,"skipped":1,"failed":1,"needsReview":2})");
    EXPECT_FALSE(body.contains("download"));
    EXPECT_TRUE(body["timestamp"].get<std::string>().ends_with("+00:00"));
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
      keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "projectId", "projectName", "summary",
                                              "timestamp"}));
  }
  Receiver receiver(200);
  fx.enable();
  ASSERT_TRUE(save_lan_config(fx.app.data_dir(), {true, fx.port, receiver.url()}));
  send_completion_webhook(*fx.app.handle, id, kSummary);
  const auto body = nlohmann::json::parse(receiver.next_body());
  const auto ips = lan_ipv4_addresses();
  // Without a LAN address there is no host to put into a link, so the download object must be
  // absent.
  if (ips.empty()) {
    EXPECT_FALSE(body.contains("download"));
    return;
  }
  const std::string base =
      "http://" + ips.front() + ":" + std::to_string(fx.port) + "/api/projects/" + id;
  // The receiver is outside the machine: the links never carry the access token.
  EXPECT_EQ(body["download"]["json"], base + "/export.json");
  EXPECT_EQ(body["download"]["xlsx"], base + "/export.xlsx");
  EXPECT_EQ(body.dump().find(fx.token()), std::string::npos);
}

TEST(LanWebhook, AnErrorAnswerLeavesOneLine) {
  LanFixture fx;
  Receiver receiver(404);
  ASSERT_TRUE(save_lan_config(fx.app.data_dir(), {false, fx.port, receiver.url()}));
  ::testing::internal::CaptureStderr();
  post_webhook(receiver.url(), "{}");
  // The line must be written before post_webhook returns, or this capture would miss it.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[lan_server] webhook non-2xx: 404 Not Found\n");
}

}  // namespace
}  // namespace qjv
