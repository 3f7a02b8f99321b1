// The LAN server tried as an attacker on the same network would, on 127.0.0.1 only, with bounded
// counts and times: floods of headers, bodies that dodge the limits, bodies cut anywhere, slow
// clients beside a normal one, and what the answers give away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/processing/run_fixture.hpp"
#include "lan_fixture.hpp"
#include "lan_server/server.hpp"
#include "qjv/common.hpp"
#include "qjv/image.hpp"
#include "qjv/project.hpp"

namespace qjv {
namespace {

using Clock = std::chrono::steady_clock;
using testing::answer_body;
using testing::connect_loopback;
using testing::hash_lines;
using testing::LanFixture;
using testing::raw_status;
using testing::read_answer;
using testing::sample_image_bytes;
using testing::send_all;

// The process's resident memory: its peak since the probe began, above where it began.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from now
    base_kib_ = status_kib("VmRSS:");
  }
  double growth_mib() const { return static_cast<double>(status_kib("VmHWM:") - base_kib_) / 1024; }

 private:
  static long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return 0;
  }
  long base_kib_ = 0;
};

// Sends `chunk` again and again, up to `total` bytes or until the server stops taking them (a
// send that waits a second), then reads the answer, if any, for up to two seconds.
std::string flood(int fd, const std::string& head, const std::string& chunk, std::size_t total) {
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (send_all(fd, head)) {
    for (std::size_t sent = 0; sent < total && send_all(fd, chunk); sent += chunk.size()) {
    }
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string multipart_part(const std::string& file_name, const std::string& bytes) {
  return "--XB\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + file_name +
         "\"\r\nContent-Type: image/jpeg\r\n\r\n" + bytes + "\r\n";
}

std::string upload_head(const LanFixture& fx, const std::string& id, const std::string& fields) {
  return "POST /api/projects/" + id + "/upload" + fx.query() +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XB\r\n" + fields +
         "\r\n";
}

// Posts `body` as an upload on a connection of its own; the raw answer.
std::string post_upload(const LanFixture& fx, const std::string& id, const std::string& body) {
  const std::string fields =
      "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return testing::raw_exchange(fx.port, upload_head(fx, id, fields) + body);
}

std::string chunked(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

// A photo of `size` bytes: a small real JPEG whose file goes on with random bytes, as a camera's
// maker data does; decoders stop at the image's end.
std::string photo(std::size_t size, int seed) {
  std::string bytes = sample_image_bytes(".jpg", seed);
  std::mt19937 rng(static_cast<unsigned>(seed));
  while (bytes.size() < size)
    bytes += static_cast<char>(rng());
  return bytes;
}

// A shell command that writes a gzip body of `parts` parts of 20 MiB of zeros each.
std::string gzip_parts_command(int parts) {
  return "python3 -c \"import sys, zlib\n"
         "c = zlib.compressobj(1, zlib.DEFLATED, 31)\n"
         "w = sys.stdout.buffer.write\n"
         "z = bytes(1 << 20)\n"
         "for i in range(" +
         std::to_string(parts) +
         "):\n"
         "    w(c.compress(b'--XB\\r\\nContent-Disposition: form-data; name=files; "
         "filename=%d.jpg\\r\\n\\r\\n' % i))\n"
         "    for _ in range(20): w(c.compress(z))\n"
         "    w(c.compress(b'\\r\\n'))\n"
         "w(c.compress(b'--XB--\\r\\n') + c.flush())\"";
}

std::size_t stored_count(const std::filesystem::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    n += e.path().filename() != ".hashes";
  return n;
}

// Uploads are stored without a run starting: the project counts as being read.
std::string quiet_project(LanFixture& fx) {
  const std::string id = fx.create_project("p");
  fx.app.state()->project_status.with([&](auto& map) { map[id].status = "processing"; });
  return id;
}

void forget_run(LanFixture& fx, const std::string& id) {
  fx.app.state()->project_status.with([&](auto& map) { map.erase(id); });
  fx.app.state()->rerun_pending.with([](auto& ids) { ids.clear(); });
}

// Header lines without end and without a token: each connection is cut at a few kilobytes, so
// four of them cost the process almost nothing.
TEST(LanProbe, HeaderFloodsAreCutWithinTheMemoryBound) {
  LanFixture fx;
  fx.enable();
  const PeakMemory memory;
  std::string lines;
  while (lines.size() < (1 << 20))
    lines += "a:b\r\n";
  std::vector<std::future<std::string>> floods;
  for (int i = 0; i < 4; ++i) {
    floods.push_back(std::async(std::launch::async, [&] {
      return flood(connect_loopback(fx.port), "GET /api/projects HTTP/1.1\r\nHost: x\r\n", lines,
                   std::size_t{48} << 20);
    }));
  }
  for (auto& f : floods) {
    const std::string answer = f.get();
    EXPECT_TRUE(answer.empty() || raw_status(answer) == 431) << answer.substr(0, 80);
  }
  EXPECT_LT(memory.growth_mib(), 48);
  EXPECT_EQ(fx.client().Get("/api/projects" + fx.query())->status, 200);
}

// With the token: bytes after a boundary, a chunked body past 64 MiB and a compressed body are
// refused early, and the parts read meanwhile wait on disk, not in memory.
TEST(LanProbe, BodiesThatDodgeTheLimitsAreRefusedWithinTheMemoryBound) {
  LanFixture fx;
  fx.enable();
  const std::string id = quiet_project(fx);
  {
    // A photo, then its closing line followed by anything but a line end or "--".
    const std::string garbage(1 << 20, 'Z');
    const std::string prefix = multipart_part("a.jpg", sample_image_bytes(".jpg", 9)) + "--XB";
    const std::string head =
        upload_head(fx, id,
                    "Content-Length: " + std::to_string(prefix.size() + (60 << 20)) + "\r\n") +
        prefix;
    const PeakMemory memory;
    const std::string answer =
        flood(connect_loopback(fx.port), head, garbage, std::size_t{60} << 20);
    EXPECT_EQ(raw_status(answer), 400) << answer.substr(0, 200);
    EXPECT_NE(answer.find("讀取上傳資料失敗"), std::string::npos);
    EXPECT_LT(memory.growth_mib(), 48) << "garbage after a boundary";
  }
  {
    // Parts of 20 MiB each, every one under the photo limit, chunked so no length announces them:
    // refused at 64 MiB, and past it the connection is dropped.
    const std::string part = chunked(multipart_part("big.jpg", std::string(20 << 20, 'p')));
    const std::string head = upload_head(fx, id, "Transfer-Encoding: chunked\r\n");
    const PeakMemory memory;
    const std::string answer = flood(connect_loopback(fx.port), head, part, std::size_t{100} << 20);
    EXPECT_TRUE(answer.empty() || answer.find("length limit exceeded") != std::string::npos)
        << answer.substr(0, 200);
    EXPECT_LT(memory.growth_mib(), 48) << "chunked past the body limit";
  }
  {
    // Five parts of 20 MiB of zeros, each under the photo limit, inside about 450 KB of gzip.
    FILE* p = ::popen(gzip_parts_command(5).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string gz;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
      gz.append(buffer, n);
    ::pclose(p);
    ASSERT_GT(gz.size(), 1000u);
    const std::string request =
        upload_head(
            fx, id,
            "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n") +
        gz;
    const PeakMemory memory;
    const std::string answer = flood(connect_loopback(fx.port), request, "", 0);
    EXPECT_EQ(raw_status(answer), 415) << answer.substr(0, 200);
    EXPECT_LT(memory.growth_mib(), 48) << "gzip";
  }
  EXPECT_EQ(stored_count(fx.images(id)), 0u);
  forget_run(fx, id);
}

// A slow network hands a body over in pieces: cut at every byte of its first 200, and at random
// points of a long one, every photo sent is stored, and the answer counts them all.
TEST(LanProbe, APhotoSurvivesABodyCutAnywhere) {
  LanFixture fx;
  fx.enable();
  const std::string id = quiet_project(fx);
  const std::string one = sample_image_bytes(".jpg", 1);
  const std::string two = sample_image_bytes(".jpg", 2);
  const std::string body =
      multipart_part("a.jpg", one) + multipart_part("b.jpg", two) + "--XB--\r\n";
  const std::string head =
      upload_head(fx, id, "Content-Length: " + std::to_string(body.size()) + "\r\n");
  int fd = connect_loopback(fx.port);
  for (std::size_t cut = 0; cut <= 200; ++cut) {
    ASSERT_TRUE(send_all(fd, head + body.substr(0, cut)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(send_all(fd, body.substr(cut)));
    const std::string answer = read_answer(fd);
    ASSERT_EQ(raw_status(answer), 200) << "cut at " << cut << ": " << answer.substr(0, 200);
    const auto reply = nlohmann::json::parse(answer_body(answer));
    ASSERT_EQ(reply["uploaded"].get<int>() + reply["skipped"].get<int>(), 2) << "cut at " << cut;
    ASSERT_TRUE(reply["refused"].empty()) << "cut at " << cut;
  }
  ::close(fd);
  EXPECT_EQ(hash_lines(fx.images(id)), (std::set<std::string>{sha256_hex(one), sha256_hex(two)}));

  std::mt19937 rng(11);
  std::set<std::string> sent = hash_lines(fx.images(id));
  for (int round = 0; round < 3; ++round) {
    std::string long_body;
    for (int k = 0; k < 3; ++k) {
      const std::string p = photo(700'000 + rng() % 400'000, 100 + round * 3 + k);
      sent.insert(sha256_hex(p));
      long_body += multipart_part("p" + std::to_string(k) + ".jpg", p);
    }
    long_body += "--XB--\r\n";
    std::vector<std::size_t> cuts;
    for (int i = 0; i < 40; ++i)
      cuts.push_back(rng() % long_body.size());
    std::sort(cuts.begin(), cuts.end());
    fd = connect_loopback(fx.port);
    ASSERT_TRUE(send_all(
        fd, upload_head(fx, id, "Content-Length: " + std::to_string(long_body.size()) + "\r\n")));
    std::size_t from = 0;
    for (std::size_t at : cuts) {
      ASSERT_TRUE(send_all(fd, std::string_view(long_body).substr(from, at - from)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      from = at;
    }
    ASSERT_TRUE(send_all(fd, std::string_view(long_body).substr(from)));
    const std::string answer = read_answer(fd);
    ::close(fd);
    EXPECT_EQ(answer_body(answer), R"({"uploaded":3,"skipped":0,"scheduled":true,"refused":[]})")
        << "round " << round;
  }
  EXPECT_EQ(hash_lines(fx.images(id)), sent);
  EXPECT_EQ(stored_count(fx.images(id)), sent.size());
  forget_run(fx, id);
}

// 150 clients trickle their headers and 150 their bodies, more than a thread per connection could
// serve, from ten addresses: a phone beside them lists the projects and uploads a photo at once,
// and every trickler is cut at its deadline.
TEST(LanProbe, TricklersStarveNobodyAndAreCutAtTheirDeadlines) {
  LanFixture fx;
  auto& limits = fx.app.state()->lan_limits;
  limits.header_time = std::chrono::seconds(2);
  limits.request_time = std::chrono::seconds(4);
  fx.enable();
  const std::string id = quiet_project(fx);
  struct Trickler {
    int fd;
    bool body;
    Clock::time_point opened;
    std::optional<double> closed_after;  // seconds after it opened
  };
  std::vector<Trickler> tricklers;
  for (int i = 0; i < 300; ++i) {
    const std::string from = "127.0.1." + std::to_string(1 + i / 30);
    const int fd = connect_loopback(fx.port, from.c_str());
    ASSERT_GE(fd, 0);
    const bool body = i % 2 == 1;
    ASSERT_TRUE(send_all(fd, body ? upload_head(fx, id, "Content-Length: 1048576\r\n") +
                                        "--XB\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n"
                                  : "GET /api/projects" + fx.query() + " HTTP/1.1\r\nX-Slow: "));
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    tricklers.push_back({fd, body, Clock::now(), std::nullopt});
  }
  std::atomic<bool> trickling{true};
  std::thread drip([&] {
    while (trickling.load()) {
      for (auto& t : tricklers) {
        if (t.closed_after) continue;
        char c;
        const bool gone = ::recv(t.fd, &c, 1, MSG_DONTWAIT) == 0 ||
                          ::send(t.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0;
        if (gone) {
          t.closed_after = std::chrono::duration<double>(Clock::now() - t.opened).count();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto c = fx.client();
  c.set_read_timeout(std::chrono::seconds(8));
  const auto asked = Clock::now();
  auto list = c.Get("/api/projects" + fx.query());
  auto upload = c.Post(
      "/api/projects/" + id + "/upload" + fx.query(),
      httplib::MultipartFormDataItems{{"files", sample_image_bytes(".jpg", 7), "n.jpg", ""}});
  const double answered_in = std::chrono::duration<double>(Clock::now() - asked).count();
  EXPECT_TRUE(list && list->status == 200);
  EXPECT_TRUE(upload && upload->status == 200);
  // Not a figure (the benchmark measures that): only that nobody waits for the tricklers, which
  // a thread per connection would make wait for ten seconds or more.
  EXPECT_LT(answered_in, 5);

  const auto last_opened = tricklers.back().opened;
  while (Clock::now() - last_opened < std::chrono::seconds(8)) {
    if (std::all_of(tricklers.begin(), tricklers.end(),
                    [](const Trickler& t) { return t.closed_after.has_value(); })) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  trickling = false;
  drip.join();
  // Cut at its deadline: two seconds for the head, four for the whole request, with room for a
  // busy machine (the drip notices a cut only on its next round).
  std::size_t late = 0;
  for (const auto& t : tricklers) {
    const double limit = t.body ? 4 : 2;
    late += !t.closed_after || *t.closed_after > limit + 3;
    ::close(t.fd);
  }
  EXPECT_EQ(late, 0u);
  forget_run(fx, id);
}

// One address may hold its share of connections, no more; others are served meanwhile.
TEST(LanProbe, OneAddressHoldsAtMostItsShareOfConnections) {
  LanFixture fx;
  fx.enable();
  const unsigned share = fx.app.state()->lan_limits.connections_per_address;
  std::vector<int> fds;
  for (unsigned i = 0; i < share + 8; ++i) {
    const int fd = connect_loopback(fx.port, "127.0.0.5");
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  unsigned refused = 0;
  for (int fd : fds) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    refused += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    ::close(fd);
  }
  EXPECT_EQ(refused, 8u);
  EXPECT_EQ(fx.client().Get("/api/projects" + fx.query())->status, 200);
}

// A part whose file name is not UTF-8 is named in the answer (its bad bytes shown as U+FFFD)
// beside the photo stored with it.
TEST(LanProbe, AFileNameOfAnyBytesIsNamedInTheAnswer) {
  LanFixture fx;
  fx.enable();
  const std::string id = quiet_project(fx);
  const std::string body = multipart_part("good.jpg", sample_image_bytes(".jpg", 3)) +
                           multipart_part("\xff\xfe\x01.jpg", "not an image") + "--XB--\r\n";
  const std::string answer = post_upload(fx, id, body);
  ASSERT_EQ(raw_status(answer), 200) << answer.substr(0, 200);
  const auto reply = nlohmann::json::parse(answer_body(answer));
  EXPECT_EQ(reply["uploaded"], 1);
  ASSERT_EQ(reply["refused"].size(), 1u);
  EXPECT_EQ(reply["refused"][0]["file"], "\uFFFD\uFFFD\u0001.jpg");
  forget_run(fx, id);
}

// A request of more parts than the limit stores none of them, so it cannot keep the project busy.
TEST(LanProbe, AnUploadOfTooManyPartsStoresNothing) {
  LanFixture fx;
  fx.enable();
  const std::string id = quiet_project(fx);
  const std::size_t parts = fx.app.state()->lan_limits.parts;
  const std::string small = sample_image_bytes(".png", 4);
  std::string body;
  for (std::size_t i = 0; i <= parts; ++i) {
    // Distinct photos: a PNG followed by its number.
    body += multipart_part(std::to_string(i) + ".png", small + std::to_string(i));
  }
  body += "--XB--\r\n";
  const std::string answer = post_upload(fx, id, body);
  EXPECT_EQ(raw_status(answer), 400) << answer.substr(0, 200);
  EXPECT_NE(answer.find(std::to_string(parts)), std::string::npos);
  EXPECT_EQ(stored_count(fx.images(id)), 0u);
  forget_run(fx, id);
}

// A few hundred bytes announcing 200 megapixels would cost a run over a gigabyte before failing.
TEST(LanProbe, AHeaderClaimingMorePixelsThanItsFileHoldsIsRefused) {
  LanFixture fx;
  fx.enable();
  const std::string id = quiet_project(fx);
  std::string png = sample_image_bytes(".png", 5);
  png.resize(std::min<std::size_t>(png.size(), 400));  // cut short, as a bomb's body would be
  for (int at : {16, 20}) {
    for (int i = 0; i < 4; ++i)
      png[static_cast<std::size_t>(at + i)] = static_cast<char>(14'000 >> (24 - 8 * i));
  }
  ASSERT_TRUE(check_image_bytes(png)) << "the header alone passes the format check";
  auto r = fx.client().Post("/api/projects/" + id + "/upload" + fx.query(),
                            httplib::MultipartFormDataItems{{"files", png, "bomb.png", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const auto reply = nlohmann::json::parse(r->body);
  EXPECT_EQ(reply["uploaded"], 0);
  ASSERT_EQ(reply["refused"].size(), 1u);
  EXPECT_NE(reply["refused"][0]["reason"].get<std::string>().find("14000 × 14000"),
            std::string::npos);
  forget_run(fx, id);
}

// Answers are never sniffed, framed or cached, and send no referrer: the address holds the token.
TEST(LanProbe, EveryAnswerCarriesTheSecurityFields) {
  LanFixture fx;
  fx.enable();
  const std::string id = fx.create_project("p");
  auto c = fx.client();
  const std::string paths[] = {"/", "/api/projects", "/api/projects/" + id + "/export.csv",
                               "/api/projects/" + id + "/status", "/api/nothing"};
  for (const std::string& path : paths) {
    for (const std::string& query : {fx.query(), std::string("?t=wrong")}) {
      auto r = c.Get(path + query);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path << query;
      EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << path << query;
      EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << path << query;
      EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << path << query;
    }
  }
}

// While the application is locked, the settings commands give no URL that carries the token.
TEST(LanProbe, ALockedApplicationShowsNoTokenUrl) {
  LanFixture fx;
  ASSERT_TRUE(fx.app.invoke("setup_pin", {{"pin", "1234"}}).reply);
  const auto open = fx.enable();
  if (open["ips"].empty()) GTEST_SKIP() << "this machine has no LAN address";
  ASSERT_NE(open["url"], "");
  fx.app.state()->unlocked.store(false);
  const auto status = *fx.app.invoke("lan_status").reply;
  EXPECT_EQ(status["locked"], true);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["url"], "");
  EXPECT_EQ(status["qrSvg"], "");
  EXPECT_EQ(status.dump().find(fx.token()), std::string::npos);
  auto qr = fx.app.invoke("lan_qr", {{"ip", open["ips"][0]}});
  ASSERT_FALSE(qr.reply);
  EXPECT_EQ(qr.reply.error(), "locked");
}

// A project deleted while a run reads it (its phone page lists it meanwhile) is gone whole or
// kept whole, never half its files.
TEST(LanProbe, ADeleteDuringARunRemovesAllOrNothing) {
  testing::RunFixture fx;
  const std::string id = fx.create_project();
  constexpr int kImages = 120;
  for (int i = 0; i < kImages; ++i)
    fx.store_image(id, "img" + std::to_string(i) + ".jpg", sample_image_bytes(".jpg", i % 7));
  auto engine = std::make_shared<testing::ScriptedEngine>([](const std::string& stem, auto) {
    return testing::passport(std::to_string(300000000 + std::stoi(stem.substr(3))), "CHEN, MEI",
                             "1980/01/02", "F");
  });
  ASSERT_TRUE(fx.start(id, engine).ok());
  ASSERT_TRUE(engine->wait_for_calls(20));
  const auto deleted = fx.app.invoke("delete_project", {{"projectId", id}});
  const bool gone = deleted.reply && *deleted.reply == true;
  fx.waiter.next();
  std::error_code ec;
  const bool folder = std::filesystem::exists(fx.state().store->project_dir(id), ec);
  bool listed = false;
  for (const auto& p : fx.state().store->list_projects())
    listed = listed || p.id == id;
  if (gone) {
    EXPECT_FALSE(folder);
    EXPECT_FALSE(listed);
  } else {
    EXPECT_TRUE(listed);
    std::size_t images = 0;
    for (const auto& e : std::filesystem::directory_iterator(fx.images(id), ec)) {
      const std::string name = e.path().filename().string();
      images += name.find(".pp.") == std::string::npos && name.find(".tmp.") == std::string::npos;
    }
    EXPECT_EQ(images, static_cast<std::size_t>(kImages));
  }
}

}  // namespace
}  // namespace qjv
