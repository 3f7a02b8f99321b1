/*
 * Follows photos from the upload request to the project's image directory and the run that reads
 * them. Requests come from the HTTP client, from curl and Python, and as raw bytes for broken
 * framing or slow clients. Results are checked in the JSON answer, the stored files, the .hashes
 * file and the shell's events. An upload that stores something schedules a run, which goes on
 * after the answer, so a test waits for it with wait_for_run or marks the project as processing
 * beforehand to keep a run from starting.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/processing/run_fixture.hpp"
#include "lan_fixture.hpp"
#include "lan_server/server.hpp"
#include "lan_server/upload.hpp"
#include "processing/views.hpp"
#include "qjv/common.hpp"
#include "qjv/image.hpp"
#include "qjv/project.hpp"

namespace qjv {
namespace {

using testing::hash_lines;
using testing::LanFixture;
using testing::raw_exchange;
using testing::raw_status;
using testing::read_answer;
using testing::sample_image_bytes;
using testing::send_all;

// Lists the stored images of a project. The error_code form of directory_iterator yields an empty
// range for a directory that does not exist, so "nothing stored" can be checked before one is
// created. Sorting is needed because directory order is unspecified.
std::vector<std::string> stored(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const auto name = e.path().filename().string();
    // The run's working copies are not stored images.
    if (name != ".hashes" && name.find(".pp.") == std::string::npos &&
        name.find(".tmp.") == std::string::npos) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits for the project's run (started by an upload) to end.
void wait_for_run(AppState& state, const std::string& id) {
  // Polls for up to 600 × 50 ms, 30 seconds. A status of done is not enough, because an id still
  // in rerun_pending means that another run follows. A project with no entry yet counts as not
  // done.
  for (int i = 0; i < 600; ++i) {
    const bool done = state.project_status.with([&](auto& map) {
      auto it = map.find(id);
      return it != map.end() && it->second.status == "done";
    });
    const bool pending = state.rerun_pending.with([&](auto& ids) { return ids.count(id) > 0; });
    if (done && !pending) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // FAIL returns from this helper only: the test is marked as failed, but the caller carries on.
  FAIL() << "the run did not end";
}

TEST(LanUpload, ExtensionsComeFromTheFileNameAndOnlyJpegOrPngSurvive) {
  struct Case {
    const char* name;
    const char* stored;
  };
  // Only the last extension counts, so "c.tar.gz" gives gz, which is not allowed and becomes jpg.
  // ".png" and ".." have no extension and fall back to jpg as well. Case is lowered, but jpeg is
  // kept and not shortened to jpg.
  const Case cases[] = {{"IMG_1.HEIC", "jpg"}, {"a.JPEG", "jpeg"}, {"dir/b.png", "png"},
                        {"", "jpg"},           {".png", "jpg"},    {"..", "jpg"},
                        {"c.tar.gz", "jpg"},   {"noext", "jpg"},   {"x.Jpg", "jpg"}};
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_upload_extension(part_extension(c.name)), c.stored) << c.name;
  }
  // Spaces around the extension and leading dots are dropped before it is judged.
  EXPECT_EQ(normalize_upload_extension(" ..PNG "), "png");
}

TEST(LanUpload, StoresEachPhotoOnceSchedulesARunAndTellsThePage) {
  LanFixture fx;
  fx.enable();
  const std::string id = fx.create_project("入境團");
  const std::string one = sample_image_bytes(".jpg", 1);
  const std::string two = sample_image_bytes(".png", 2);
  // "again.jpg" has the bytes of the first part under another name, so it can be recognized as a
  // duplicate only by content.
  httplib::MultipartFormDataItems items = {
      {"files", one, "a.JPG", "image/jpeg"},
      {"files", two, "b.png", "image/png"},
      {"files", one, "again.jpg", "image/jpeg"},
      {"files", "", "", "application/octet-stream"},  // a file input left empty
  };
  auto r = fx.client().Post("/api/projects/" + id + "/upload" + fx.query(), items);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // Four parts went in but three are counted: two stored and one duplicate. The part with neither
  // name nor bytes is neither skipped nor refused.
  EXPECT_EQ(r->body, R"({"uploaded":2,"skipped":1,"scheduled":true,"refused":[]})");
  const auto names = stored(fx.images(id));
  ASSERT_EQ(names.size(), 2u);
  // Only the extensions of the stored files are compared, "JPG" having become "jpg". A multiset
  // would show two files with the same extension as two entries.
  std::multiset<std::string> exts;
  for (const auto& n : names)
    exts.insert(n.substr(n.find('.') + 1));
  EXPECT_EQ(exts, (std::multiset<std::string>{"jpg", "png"}));
  // The hashes are those of the bytes as they were sent, one line for each distinct photo.
  EXPECT_EQ(hash_lines(fx.images(id)), (std::set<std::string>{sha256_hex(one), sha256_hex(two)}));
  const auto events = fx.app.shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "lan-upload-scheduled");
  // nlohmann::json sorts object keys, so the dumped payload can be compared as text.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"projectId":")" + id + R"(","projectName":"入境團","skipped":1,"uploaded":2})");
  wait_for_run(*fx.app.state(), id);

  // Across requests: only what is new is stored; only duplicates change nothing.
  auto again = fx.client().Post("/api/projects/" + id + "/upload" + fx.query(),
                                httplib::MultipartFormDataItems{{"files", two, "b.png", ""}});
  // The duplicate is found through what the earlier request left behind. With nothing new stored,
  // no run is scheduled and no event is sent.
  EXPECT_EQ(again->body, R"({"uploaded":0,"skipped":1,"scheduled":false,"refused":[]})");
  EXPECT_EQ(fx.app.shell.events().size(), 1u);
  EXPECT_EQ(stored(fx.images(id)).size(), 2u);
}

// A phone can send anything: each part that is no image the decoder takes is named with its
// reason and nothing of it is kept, while the photos beside it are stored and run.
TEST(LanUpload, PartsThatAreNoImageAreRefusedWithTheirReason) {
  LanFixture fx;
  fx.enable();
  const std::string id = fx.create_project("p");
  const std::string url = "/api/projects/" + id + "/upload" + fx.query();
  std::string bomb = sample_image_bytes(".png", 3);  // a real PNG whose header claims 30000²
  // In a PNG the 8-byte signature and the 8 bytes of chunk length and type come before the width
  // at offset 16 and the height at 20, both big-endian. 30000 is 0x7530, so each becomes 00 00 75
  // 30. The chunk's checksum keeps its old value, and the image must still be refused as too
  // large.
  for (int at : {16, 20}) {
    for (int i = 0; i < 4; ++i)
      bomb[static_cast<std::size_t>(at + i)] = static_cast<char>(30000 >> (24 - 8 * i));
  }
  struct Part {
    std::string field, bytes, file;
  };
  // An empty file that has a name is refused, unlike the nameless empty part in the test above.
  // The "note" part shows that other fields are checked too; having no file name, it is reported
  // under its field name.
  const std::vector<Part> refused = {
      {"files", "just some text", "notes.png"},
      {"files", "", "empty.jpg"},
      {"files", bomb, "huge.png"},
      {"files", "%PDF-1.7\n", "scan.pdf"},
      {"note", "a text field", ""},
  };
  const std::string good = sample_image_bytes(".jpg", 4);
  // The good photo goes first and the refused parts follow in order, so refused[i] in the answer
  // belongs to refused[i] here.
  httplib::MultipartFormDataItems items = {{"files", good, "good.jpg", ""}};
  for (const auto& p : refused)
    items.push_back({p.field, p.bytes, p.file, ""});
  auto r = fx.client().Post(url, items);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const auto reply = nlohmann::json::parse(r->body);
  EXPECT_EQ(reply["uploaded"], 1);
  EXPECT_EQ(reply["scheduled"], true);
  ASSERT_EQ(reply["refused"].size(), refused.size()) << r->body;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const auto& p = refused[i];
    // The expected reason comes from running check_image_bytes on the same bytes, so its wording
    // is not repeated here. The assertion must come first, as error() may be read only when the
    // check has failed.
    const auto why = check_image_bytes(p.bytes);
    ASSERT_FALSE(why) << p.file;
    EXPECT_EQ(reply["refused"][i]["file"], p.file.empty() ? p.field : p.file);
    EXPECT_EQ(reply["refused"][i]["reason"], why.error().reason) << p.file;
  }
  EXPECT_EQ(check_image_bytes(bomb).error().kind, ImageRefusal::TooLarge);
  EXPECT_EQ(stored(fx.images(id)).size(), 1u);
  EXPECT_EQ(hash_lines(fx.images(id)), (std::set<std::string>{sha256_hex(good)}));
  wait_for_run(*fx.app.state(), id);

  // Nothing usable: an answer that says so, no run, no event, .hashes untouched.
  const auto events = fx.app.shell.events().size();
  auto none =
      fx.client().Post(url, httplib::MultipartFormDataItems{{"files", "text", "a.jpg", ""}});
  ASSERT_TRUE(none);
  // A part with content that is refused still gives 200, with the reason in the answer. A request
  // whose only file is empty gets 400, as RefusalsStoreNothing shows.
  EXPECT_EQ(none->status, 200);
  const auto nothing = nlohmann::json::parse(none->body);
  EXPECT_EQ(nothing["uploaded"], 0);
  EXPECT_EQ(nothing["scheduled"], false);
  EXPECT_EQ(nothing["refused"].size(), 1u);
  EXPECT_EQ(fx.app.shell.events().size(), events);
  EXPECT_EQ(stored(fx.images(id)).size(), 1u);
}

// A photo sent while the project is being read is stored at once, waits in rerun_pending, and is
// read by the run that starts when the current one ends.
TEST(LanUpload, AnUploadDuringARunIsReadByTheRunThatFollows) {
  testing::RunFixture fx;
  // Has to be set before lan_set_config starts the listener, so that the server is reached on
  // loopback only.
  fx.state().lan_listen_address = "127.0.0.1";
  const auto port = testing::free_loopback_port();
  ASSERT_TRUE(
      fx.app.invoke("lan_set_config", {{"enabled", true}, {"port", port}, {"webhookUrl", nullptr}})
          .reply);
  // The slot is empty while no server runs, hence the fallback to an empty token.
  const std::string token = fx.state().lan_server.with(
      [](const std::optional<LanServerState>& slot) { return slot ? slot->token : ""; });
  const std::string id = fx.create_project();
  fx.store_image(id, "first.jpg", sample_image_bytes(".jpg", 1));
  // Answers by file stem: "first" gives one passport and any other name the second, so the
  // uploaded photo can be recognized without knowing the name it is stored under.
  auto engine = std::make_shared<testing::ScriptedEngine>([](const std::string& stem, auto) {
    return stem == "first" ? testing::passport("300000001", "CHEN, MEI-LING", "1980/01/02", "F")
                           : testing::passport("300000002", "WANG, HUI", "1990/05/06", "M");
  });
  // hold() comes before the start so that the first call blocks in the engine. Once
  // wait_for_calls(1) returns, the run is under way and cannot end before release().
  engine->hold();
  ASSERT_TRUE(fx.start(id, engine).ok());
  ASSERT_TRUE(engine->wait_for_calls(1));

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  auto r = client.Post(
      "/api/projects/" + id + "/upload?t=" + token,
      httplib::MultipartFormDataItems{{"files", sample_image_bytes(".jpg", 2), "n.jpg", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"uploaded":1,"skipped":0,"scheduled":true,"refused":[]})");
  EXPECT_TRUE(fx.state().rerun_pending.with([&](auto& ids) { return ids.count(id) == 1; }));
  // The server picks the stored name, so the new file is found as the one that is not first.jpg.
  std::string uploaded;
  for (const auto& name : stored(fx.images(id))) {
    if (name != "first.jpg") uploaded = name;
  }
  // Released only after rerun_pending has been checked; otherwise the run could end and the
  // waiting id be taken up before the test saw it.
  engine->release();

  // Each run reads a single image: the first did not pick up the photo that arrived meanwhile, and
  // the second does not read first.jpg again.
  EXPECT_EQ(fx.waiter.next().summary.total, 1u);
  const auto second = fx.waiter.next();
  EXPECT_EQ(second.summary.total, 1u);
  EXPECT_EQ(second.summary.recognized, 1u);
  std::map<std::string, std::string> read;  // source file -> passport number
  for (const auto& row : fx.rows(id))
    read[row.at("source_files")] = row.at("passport_number");
  // Ties each passport number to its own source file, so swapped or lost rows would show, not just
  // a wrong count.
  EXPECT_EQ(read, (std::map<std::string, std::string>{{"first.jpg", "300000001"},
                                                      {uploaded, "300000002"}}));
  EXPECT_EQ(count_pending_images(fx.state(), id), 0u);
  EXPECT_TRUE(fx.state().rerun_pending.with([](auto& ids) { return ids.empty(); }));
  stop_lan_server(fx.state());
}

TEST(LanUpload, RefusalsStoreNothing) {
  LanFixture fx;
  fx.enable();
  const std::string id = fx.create_project("p");
  const std::string url = "/api/projects/" + id + "/upload" + fx.query();
  auto c = fx.client();

  // 25 × 1024 × 1024 is 26,214,400, so this is one byte over the limit.
  const std::string big(26'214'401, 'x');
  // The valid photo comes before the oversized one, yet nothing is stored: the limit refuses the
  // whole request, not just the part that exceeds it.
  auto too_big =
      c.Post(url, httplib::MultipartFormDataItems{{"files", sample_image_bytes(), "s.jpg", ""},
                                                  {"files", big, "big.jpg", ""}});
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);
  EXPECT_EQ(too_big->body, "單張圖片超過上限（25MB）");

  auto empty = c.Post(url, httplib::MultipartFormDataItems{{"files", "", "e.jpg", ""}});
  EXPECT_EQ(empty->status, 400);
  EXPECT_EQ(empty->body, "沒有收到任何圖片");

  auto plain = c.Post(url, "abc", "image/jpeg");
  EXPECT_EQ(plain->status, 400);
  EXPECT_EQ(plain->body, "Invalid `boundary` for `multipart/form-data` request");

  // This id decodes to "../" and is refused for its form. The id "nope" below is well formed and
  // gets a different answer, that there is no such project.
  auto bad_id = c.Post("/api/projects/..%2F/upload" + fx.query(),
                       httplib::MultipartFormDataItems{{"files", "x", "x.jpg", ""}});
  EXPECT_EQ(bad_id->status, 400);
  EXPECT_EQ(bad_id->body, "Invalid project ID");

  auto missing = c.Post("/api/projects/nope/upload" + fx.query(),
                        httplib::MultipartFormDataItems{{"files", "x", "x.jpg", ""}});
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(missing->body, "Project not found");
  // Checks the project that the first three requests were aimed at. Not even an empty .hashes may
  // have been created.
  EXPECT_TRUE(stored(fx.images(id)).empty());
  EXPECT_FALSE(std::filesystem::exists(fx.images(id) / ".hashes"));
}

TEST(LanUpload, CurlAndPythonClientsUploadSeveralPhotos) {
  LanFixture fx;
  fx.enable();
  const std::string id = fx.create_project("p");
  // Marks the project as being read, so that both uploads wait in rerun_pending and no run starts.
  // The answers still say scheduled.
  fx.app.state()->project_status.with([&](auto& map) { map[id].status = "processing"; });
  const std::string url = "http://127.0.0.1:" + std::to_string(fx.port) + "/api/projects/" + id +
                          "/upload" + fx.query();
  testing::TempDir dir;
  // Five different seeds give five different contents, so a skipped photo can only come from
  // sending the same file twice.
  for (int i = 0; i < 5; ++i) {
    std::ofstream(dir.path() / ("p" + std::to_string(i) + ".jpg"), std::ios::binary)
        << sample_image_bytes(".jpg", 10 + i);
  }
  // curl builds the multipart body itself. The URL is in single quotes to keep the shell from
  // interpreting the characters of its query.
  const std::string curl = "curl -s -S -F files=@" + (dir.path() / "p0.jpg").string() +
                           " -F files=@" + (dir.path() / "p1.jpg").string() + " -F files=@" +
                           (dir.path() / "p2.jpg").string() + " '" + url + "'";
  FILE* p = ::popen(curl.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  // Reads until curl closes its output or the buffer is full, leaving the last byte as a
  // terminator; n gives the length used for the comparison.
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), R"({"uploaded":3,"skipped":0,"scheduled":true,"refused":[]})");

  // The quoted 'PY' keeps the shell from expanding anything in the script, and the raw string
  // passes \r\n on for Python to interpret. The parts are JPEG bytes labelled as PNG, which does
  // not stop them from being accepted. p0.jpg was already sent by curl, so of the three parts two
  // are stored and one is skipped.
  const std::string py = R"(python3 - ')" + url + "' '" + dir.path().string() + R"(' <<'PY'
import http.client, pathlib, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
d = pathlib.Path(sys.argv[2])
b = 'qjvboundary'
parts = []
for i, name in enumerate(['p3.jpg', 'p4.jpg', 'p0.jpg']):
    data = (d / name).read_bytes()
    parts.append(('--%s\r\nContent-Disposition: form-data; name="files"; filename="py%d.png"\r\n'
                  'Content-Type: image/png\r\n\r\n' % (b, i)).encode() + data + b'\r\n')
body = b''.join(parts) + ('--%s--\r\n' % b).encode()
c = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
c.request('POST', u.path + '?' + u.query, body, {'Content-Type': 'multipart/form-data; boundary=' + b})
r = c.getresponse()
print(r.status, r.read().decode())
PY)";
  p = ::popen(py.c_str(), "r");
  ASSERT_NE(p, nullptr);
  const size_t m = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, m),
            "200 {\"uploaded\":2,\"skipped\":1,\"scheduled\":true,\"refused\":[]}\n");
  // Three photos from curl and two from Python; the repeated p0.jpg adds neither a file nor a
  // hash.
  EXPECT_EQ(stored(fx.images(id)).size(), 5u);
  EXPECT_EQ(hash_lines(fx.images(id)).size(), 5u);
  // Takes back the status set above and empties the waiting list, so no run is left pending when
  // the test ends.
  fx.app.state()->project_status.with([&](auto& map) { map.erase(id); });
  fx.app.state()->rerun_pending.with([&](auto& ids) { ids.clear(); });
}

TEST(LanUpload, MalformedRequestsGetAClearRefusalAndTheServerKeepsServing) {
  LanFixture fx;
  fx.enable();
  const std::string id = fx.create_project("p");
  const std::string path = "/api/projects/" + id + "/upload" + fx.query();
  // Builds a request whose Content-Length fits its body, so that only the headers or the multipart
  // content are wrong. The cases with faulty lengths are written out by hand.
  auto request = [&](const std::string& headers, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string mp = "Content-Type: multipart/form-data; boundary=XB\r\n";
  const std::string part =
      "--XB\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.jpg\"\r\n\r\nDATA\r\n";
  // A status of 0 stands for "refused in some way": a 4xx answer or a connection closed without
  // one. quiet_ms is handed on to raw_exchange.
  struct Case {
    const char* what;
    std::string raw;
    int status;
    int quiet_ms = 2000;
  };
  // Conflicting lengths, or a length beside chunked encoding, leave it unclear where the body
  // ends, so they must be refused and not resolved by choosing one. 67108865 is 64 × 1024 × 1024 +
  // 1; that case sends only a small part, so the refusal rests on the announced length.
  const std::vector<Case> cases = {
      {"no boundary", request("Content-Type: multipart/form-data\r\n", part + "--XB--\r\n"), 400},
      {"boundary never closed", request(mp, part), 400},
      {"part without headers", request(mp, "--XB\r\n\r\nDATA\r\n--XB--\r\n"), 400},
      {"huge header", request("X-Big: " + std::string(40000, 'a') + "\r\n" + mp, part), 0},
      // The client falls silent mid-body: the connection is closed at the idle time-out.
      {"truncated body",
       "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + mp + "Content-Length: 5000\r\n\r\n" + part, 0},
      {"two different lengths",
       "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + mp + "Content-Length: 10\r\nContent-Length: " +
           std::to_string(part.size() + 7) + "\r\n\r\n" + part + "--XB--\r\n",
       400},
      {"length beside chunked",
       "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + mp +
           "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"body over 64 MiB announced",
       "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + mp + "Content-Length: 67108865\r\n\r\n" + part,
       400},
  };
  for (const auto& c : cases) {
    const std::string answer = raw_exchange(fx.port, c.raw, c.quiet_ms);
    const int status = raw_status(answer);
    if (c.status == 0) {
      // Refused: a 4xx answer, or the connection closed without one.
      EXPECT_TRUE(status == 0 || (status >= 400 && status < 500))
          << c.what << ": " << answer.substr(0, 80);
    } else {
      EXPECT_EQ(status, c.status) << c.what << ": " << answer.substr(0, 200);
    }
    EXPECT_TRUE(stored(fx.images(id)).empty()) << c.what;
  }
  // A new connection after all the cases shows that none of them stopped the server.
  auto still = fx.client().Get("/api/projects" + fx.query());
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

TEST(LanUpload, AnUnreadBodyIsNeverTakenForTheNextRequest) {
  LanFixture fx;
  fx.enable();
  // A refused request whose body looks like a second request: only one answer comes back.
  const std::string smuggled = "GET /api/projects" + fx.query() + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // The POST carries no token and is therefore refused, while the GET in its body has a valid one
  // and would be answered if it were taken for a request. Content-Length covers the GET exactly,
  // so it belongs to the body.
  const std::string raw = "POST /api/projects/x/upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
  const std::string answer = raw_exchange(fx.port, raw);
  EXPECT_EQ(raw_status(answer), 403);
  // Searching from position 5 passes over the "HTTP/1.1" that opens the first answer, so a hit
  // would be a second status line.
  EXPECT_EQ(answer.find("HTTP/1.1", 5), std::string::npos) << answer;
}

// Each byte restarts the read time-out, so only the header deadline closes a client that trickles
// its headers: on its first request and on a later one of a kept-alive connection. Meanwhile an
// upload and a kept-alive client that keeps time are served as usual.
TEST(LanUpload, HeadersTrickledByteByByteAreCutAtTheDeadlineWhileOthersAreServed) {
  using Clock = std::chrono::steady_clock;
  LanFixture fx;
  const auto deadline = std::chrono::seconds(4);
  // Shortens the deadline for the test; it is set before enable() so that the server starts with
  // it.
  fx.app.state()->lan_limits.header_time = deadline;
  fx.enable();
  const std::string id = fx.create_project("p");
  const std::string get = "GET /api/projects" + fx.query() + " HTTP/1.1\r\nHost: x\r\n\r\n";

  // Seconds from the connection's start, or from the first answer, until the server closed it.
  auto trickle = [&](bool answered_first) {
    const int fd = testing::connect_loopback(fx.port);
    if (answered_first) {
      EXPECT_TRUE(send_all(fd, get));
      EXPECT_EQ(raw_status(read_answer(fd, 5000)), 200);
    }
    // The clock starts after the first answer where there is one, so both cases measure a single
    // header phase.
    const auto start = Clock::now();
    const std::string slow = "GET /api/projects" + fx.query() + " HTTP/1.1\r\nX-Slow: ";
    // The header value grows by one 'a' at a time and never ends. The 15-second cap stops the loop
    // if the server does not close, and the upper bound below then fails.
    for (std::size_t i = 0; Clock::now() - start < std::chrono::seconds(15); ++i) {
      const char c = i < slow.size() ? slow[i] : 'a';
      // MSG_NOSIGNAL turns writing to a closed connection into an error; without it SIGPIPE would
      // end the whole test program.
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      // The poll also sets the pace: with nothing to read it waits a second, so about one byte
      // goes out per second. Received data lets the loop go on; only end of stream or an error
      // counts as closed.
      pollfd p{fd, POLLIN, 0};
      char buffer[512];
      if (::poll(&p, 1, 1000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(fd);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto fresh = std::async(std::launch::async, trickle, false);
  auto kept = std::async(std::launch::async, trickle, true);

  // Four requests 3 s apart on one connection: it outlives the deadline without being cut.
  auto keeps_time = std::async(std::launch::async, [&] {
    const int fd = testing::connect_loopback(fx.port);
    std::vector<int> statuses;
    // The requests go out at about 0, 3, 6 and 9 seconds. Each pause is shorter than the 4-second
    // deadline but their sum is longer, so the time must be counted anew for each request.
    for (int i = 0; i < 4; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      if (::send(fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) {
        break;
      }
      statuses.push_back(raw_status(read_answer(fd, 5000)));
    }
    ::close(fd);
    return statuses;
  });

  // By now the slow clients are sending and their deadline has not passed, so the upload is served
  // beside them.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string photo = sample_image_bytes(".jpg", 1);
  auto r = fx.client().Post("/api/projects/" + id + "/upload" + fx.query(),
                            httplib::MultipartFormDataItems{{"files", photo, "a.jpg", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(stored(fx.images(id)).size(), 1u);

  EXPECT_EQ(keeps_time.get(), (std::vector<int>{200, 200, 200, 200}));
  for (auto* f : {&fresh, &kept}) {
    const double closed_after = f->get();
    // With a 4-second deadline the close must come between 2.5 and 7 seconds. The margin covers
    // the one-second pace and scheduling delays, and stays well below the 15-second cap.
    EXPECT_GT(closed_after, deadline.count() - 1.5);
    EXPECT_LT(closed_after, deadline.count() + 3.0);
  }
  // The upload started a run, which has to end before the fixture it works on is destroyed.
  wait_for_run(*fx.app.state(), id);
}

}  // namespace
}  // namespace qjv
