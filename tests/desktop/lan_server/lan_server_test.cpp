/*
 * Drives the LAN server end to end: the fixture's app starts and stops it through commands such as
 * lan_set_config, and requests then reach it over loopback, from an HTTP client or as raw bytes
 * where timing and framing matter. A start replaces the token, and requests carry it as the t
 * parameter, so paths are built from fx.token() or fx.query() after enable(). The router tests pin
 * the order of checks: token, then lock, then path and method. Stopping is checked from outside
 * too, by binding the freed port and by writing to connections left open.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "auth/pin.hpp"
#include "lan_fixture.hpp"
#include "lan_server/router.hpp"
#include "lan_server/server.hpp"

namespace qjv {
namespace {

using testing::connect_loopback;
using testing::LanFixture;
using testing::raw_exchange;
using testing::raw_status;
using testing::read_answer;
using testing::send_all;

// Expected bodies of the 403 and 423 answers, taken from the server's own constants so that a
// change of wording needs no change here.
const std::string kForbidden(kLanForbiddenText);
const std::string kLocked(kLanLockedText);

TEST(LanServer, StartsWithAFreshTokenAndRestartRefusesTheOldOne) {
  LanFixture fx;
  const auto status = fx.enable();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["enabled"], true);
  const std::string first = fx.token();
  // 64 lowercase hex digits, that is 32 bytes of token.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}")));
  auto c = fx.client();
  auto ok = c.Get("/api/projects?t=" + first);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  // Same port again: the old listener may still be closing, the retries absorb it.
  fx.enable();
  // Read again after the second enable(), because the restart has replaced the token held in
  // first.
  const std::string second = fx.token();
  EXPECT_NE(first, second);
  auto old = fx.client().Get("/api/projects?t=" + first);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 403);
  EXPECT_EQ(fx.client().Get("/api/projects?t=" + second)->status, 200);

  auto off = fx.app.invoke("lan_set_config", {{"enabled", false}, {"port", fx.port}});
  ASSERT_TRUE(off.reply);
  EXPECT_EQ((*off.reply)["running"], false);
  EXPECT_EQ((*off.reply)["url"], "");
  // The port is free again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_REUSEADDR lets the bind succeed although the requests above may have left connections in
  // TIME_WAIT. A socket still listening on the port would make it fail on Linux even so.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(fx.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

// Turning the server off ends what is open: a request already coming in is answered and its
// connection closed; whatever else was open (kept alive after an answer, silent, half a head, a
// request pipelined behind the last one) is never served again.
TEST(LanServer, TurningItOffServesOnlyTheRequestsAlreadyComingIn) {
  LanFixture fx;
  fx.enable();
  const std::string id = fx.create_project("p");
  const std::string get =
      "GET /api/projects" + fx.query() + " HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n";
  // The one file is plain text, so the upload can be answered with 200 without storing a photo or
  // starting a run.
  const std::string body =
      "--XB\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\nnot a "
      "photo\r\n--XB--\r\n";
  // Content-Length counts the whole body, so after its first 10 bytes the server still has to wait
  // for the rest.
  const std::string upload = "POST /api/projects/" + id + "/upload" + fx.query() +
                             " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                             "boundary=XB\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";

  // Reading the answer before going on makes sure this connection is idle between two requests
  // when the server is turned off.
  const int kept = connect_loopback(fx.port);
  ASSERT_TRUE(send_all(kept, get));
  ASSERT_EQ(raw_status(read_answer(kept, 5000)), 200);
  const int silent = connect_loopback(fx.port);
  const int half_head = connect_loopback(fx.port);
  // "GET /api/projects" is 17 characters, so 20 bytes end inside the query and the request line is
  // still open.
  ASSERT_TRUE(send_all(half_head, get.substr(0, 20)));
  const int coming_in = connect_loopback(fx.port);
  ASSERT_TRUE(send_all(coming_in, upload + body.substr(0, 10)));
  // Gives the server time to accept the four connections and read what was sent, so that the
  // upload counts as already coming in.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto off = fx.app.invoke("lan_set_config", {{"enabled", false}, {"port", fx.port}});
  ASSERT_TRUE(off.reply);

  // The rest of the upload and a complete GET go out in one send, so the second request may
  // already be in the server's buffer when it answers the first.
  ASSERT_TRUE(send_all(coming_in, body.substr(10) + get));
  const std::string answered = read_answer(coming_in, 5000);
  EXPECT_EQ(raw_status(answered), 200) << answered;
  EXPECT_NE(answered.find("Connection: close"), std::string::npos) << answered;
  EXPECT_EQ(read_answer(coming_in, 2000), "") << "the request pipelined behind it";
  for (const int fd : {kept, silent, half_head}) {
    // The half head gets its remaining bytes and the others a whole request, so each has then sent
    // a well-formed one. The result of send_all is ignored because the server may have closed the
    // connection already.
    send_all(fd, fd == half_head ? get.substr(20) : get);
    EXPECT_EQ(read_answer(fd, 2000), "") << (fd == kept     ? "kept alive"
                                             : fd == silent ? "silent"
                                                            : "half a head");
  }
  for (const int fd : {kept, silent, half_head, coming_in})
    ::close(fd);
}

// The server is running on its own port first, so the failed change must also leave that one
// stopped.
TEST(LanServer, TakenPortFailsAfterTheRetriesAndLeavesTheServerStopped) {
  LanFixture fx;
  fx.enable();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, which lets the kernel pick a free port; getsockname reads it back below. The
  // socket keeps listening until the command has returned, so every retry meets a taken port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t taken = ntohs(a.sin_port);

  const auto started = std::chrono::steady_clock::now();
  auto r = fx.app.invoke("lan_set_config", {{"enabled", true}, {"port", taken}});
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  ASSERT_FALSE(r.reply);
  EXPECT_TRUE(r.reply.error().starts_with("無法綁定埠 " + std::to_string(taken) +
                                          "（可能已被其他程式占用）："))
      << r.reply.error();
  // The lower bound shows that the bind was tried again after waiting instead of failing at the
  // first attempt.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  // The settings are saved although the start failed, which is why the status below reports
  // enabled as true and running as false.
  EXPECT_EQ(load_lan_config(fx.app.data_dir()).port, taken);
  auto status = fx.app.invoke("lan_status");
  EXPECT_EQ((*status.reply)["running"], false);
  EXPECT_EQ((*status.reply)["enabled"], true);
  EXPECT_EQ((*status.reply)["qrSvg"], "");
}

TEST(LanServer, StatusAndQrUseTheStoredPortAndTheRunningToken) {
  LanFixture fx;
  // The address is checked before the running state: an address not on offer gives this error even
  // while stopped, and a known one gives the "not running" error at the end.
  auto stopped = fx.app.invoke("lan_qr", {{"ip", "127.0.0.1"}});
  ASSERT_FALSE(stopped.reply);
  EXPECT_EQ(stopped.reply.error(), "未知的區網位址");
  const auto status = fx.enable();
  EXPECT_EQ(status["locked"], false);
  const auto ips = status["ips"];
  if (ips.empty()) {
    EXPECT_EQ(status["url"], "");
    GTEST_SKIP() << "this machine has no LAN address";
  }
  const std::string url =
      "http://" + ips[0].get<std::string>() + ":" + std::to_string(fx.port) + "/?t=" + fx.token();
  EXPECT_EQ(status["url"], url);
  EXPECT_TRUE(status["qrSvg"].get<std::string>().starts_with("<svg"));
  // The status uses the first address, so asking for the last one shows that the URL follows the
  // requested ip. With a single address both are the same.
  auto qr = fx.app.invoke("lan_qr", {{"ip", ips.back()}});
  ASSERT_TRUE(qr.reply);
  EXPECT_EQ((*qr.reply)["url"], "http://" + ips.back().get<std::string>() + ":" +
                                    std::to_string(fx.port) + "/?t=" + fx.token());
  stop_lan_server(*fx.app.state());
  auto gone = fx.app.invoke("lan_qr", {{"ip", ips[0]}});
  ASSERT_FALSE(gone.reply);
  EXPECT_EQ(gone.reply.error(), "區網伺服器未在執行");
}

TEST(LanRouter, TokenComparisonTakesTheFirstTPieceOnly) {
  const std::string token = "abc";
  struct Case {
    const char* query;
    bool ok;
  };
  // The first piece of the form t=value decides: "t=abd&t=abc" fails although the second would
  // match. Empty pieces and a bare "t" are passed over, the name is case-sensitive, and the value
  // is compared without percent-decoding, so "%61bc" is not "abc".
  const Case cases[] = {{"t=abc", true},   {"x=1&t=abc", true},   {"t=abd&t=abc", false},
                        {"T=abc", false},  {"", false},           {"t=ab", false},
                        {"t=abcd", false}, {"&&t=abc&t=x", true}, {"t=%61bc", false},
                        {"t&t=abc", true}};
  for (const auto& c : cases)
    EXPECT_EQ(lan_token_matches(c.query, token), c.ok) << c.query;
}

TEST(LanRouter, EveryApiPathChecksTokenThenLockBeforeItsMethodOrItsAbsence) {
  LanFixture fx;
  fx.enable();
  const std::string id = fx.create_project("甲");
  // The last two paths have no route. Without a valid token they answer exactly like the real
  // ones, so a caller cannot learn which paths exist.
  const std::vector<std::string> paths = {"/api/projects",
                                          "/api/projects/" + id + "/upload",
                                          "/api/projects/" + id + "/status",
                                          "/api/projects/" + id + "/export.json",
                                          "/api/projects/" + id + "/export.csv",
                                          "/api/projects/" + id + "/export.xlsx",
                                          "/api/nothing",
                                          "/favicon.ico"};
  auto c = fx.client();
  for (const auto& p : paths) {
    for (const std::string& q : {std::string(), std::string("?t=wrong"), std::string("?x=1&t=0")}) {
      auto get = c.Get(p + q);
      ASSERT_TRUE(get) << p;
      EXPECT_EQ(get->status, 403) << p << q;
      EXPECT_EQ(get->body, kForbidden);
      EXPECT_EQ(get->get_header_value("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(c.Post(p + q, "x", "text/plain")->status, 403) << p << q;
    }
  }
  // With the right token the differences show: an unknown path gives 404 with an empty body, a
  // known path with the wrong method 405.
  EXPECT_EQ(c.Get("/api/nothing" + fx.query())->status, 404);
  EXPECT_EQ(c.Get("/api/nothing" + fx.query())->body, "");
  EXPECT_EQ(c.Post("/api/projects" + fx.query(), "x", "text/plain")->status, 405);
  EXPECT_EQ(c.Get("/api/projects/" + id + "/upload" + fx.query())->status, 405);
  EXPECT_EQ(c.Post("/", "x", "text/plain")->status, 405);
  EXPECT_EQ(c.Delete("/api/projects/" + id + "/status" + fx.query())->status, 405);
  auto head = c.Head("/api/projects" + fx.query());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");

  // Locks the app by its flag alone while the server keeps running. A request with no token still
  // gets 403 and not 423, so the lock state stays hidden from it.
  fx.app.state()->unlocked.store(false);
  for (const auto& p : paths) {
    auto locked = c.Get(p + fx.query());
    EXPECT_EQ(locked->status, 423) << p;
    EXPECT_EQ(locked->body, kLocked);
    EXPECT_EQ(c.Get(p)->status, 403) << p;
  }
  // The page itself is outside both checks: it is served while locked, and also without a token.
  auto page = c.Get("/" + fx.query());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<title>文卡速錄 · 區網上傳</title>"), std::string::npos);
  EXPECT_EQ(c.Get("/")->status, 200);
}

TEST(LanRouter, ServingEndingOnItsOwnEmptiesTheSlot) {
  LanFixture fx;
  fx.enable();
  // Take the listener away under the server, as a failing socket would.
  const std::string token = fx.token();
  // Searches this process's descriptors, starting after the three standard streams. Accepted
  // connections share the listener's port, so SO_ACCEPTCONN is needed to tell them apart. shutdown
  // leaves the descriptor open and owned by the server, where close would free its number for
  // reuse.
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == fx.port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) == 0 && listening) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  // Polls for up to 100 × 20 ms, 2 seconds, since the slot is emptied by the server's own thread
  // some time after the shutdown.
  for (int i = 0; i < 100 && !fx.token().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(fx.token(), "");
  EXPECT_EQ((*fx.app.invoke("lan_status").reply)["running"], false);
}

}  // namespace
}  // namespace qjv
