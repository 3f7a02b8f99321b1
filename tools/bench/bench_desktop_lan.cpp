// The LAN server under load and under attack, on 127.0.0.1 only, with bounded counts. Every
// client speaks from its own loopback address (127.0.x.y), as phones have theirs.
//  throughput: `clients` clients each upload `photos` distinct photos of `kib` KiB to one project,
//    one POST per photo on a kept-alive connection: every photo must be stored exactly once with
//    its .hashes line and every client answered; MB/s and uploads/s.
//  tricklers: one client lists the projects and uploads a photo of `kib` KiB, five times, then
//    the throughput step runs, first alone, then while `tricklers` clients trickle their headers
//    and as many their bodies (a byte every half second, 30 to an address, each connecting again
//    when cut): the client's slowest and median answers and the throughput, with their ratios.
//  probes: what each attack of the server's probe suite costs at full size.
// The clients run in a child process made before the server starts, so the peak resident memory
// reported for each section, above idle (the server started, nothing sent yet), is the server's
// own. The recognition run an upload schedules is not started (the project is marked as
// running), so the figures are the server's and the import's own.
// Usage: bench_desktop_lan [--beast] [clients] [photos] [kib] [tricklers] [sections]
//   (default 50 4 1024 300 throughput,tricklers,probes; a probe alone: flood, garbage, chunked,
//   gzip, tiny, cuts). --beast serves the same routes behind Boost.Beast (beast/beast_front.hpp).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "lan_server/lan_config.hpp"
#include "lan_server/server.hpp"
#include "lib/app_fixture.hpp"
#include "lib/flags.hpp"
#include "lib/load.hpp"
#include "loopback/loopback.hpp"
#include "qjv/common.hpp"
#ifdef QJV_BENCH_BEAST
#include "beast/beast_front.hpp"
#endif

namespace {

using qjv::testing::connect_loopback;
using qjv::testing::free_loopback_port;
using qjv::testing::send_all;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  const std::string k(key);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
  }
  return 0;
}

// The process's resident memory now, and its peak since the last call of restart_peak().
double rss_mib() {
  return static_cast<double>(status_kib("VmRSS:")) / 1024;
}
void restart_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_mib() {
  return static_cast<double>(status_kib("VmHWM:")) / 1024;
}

// 127.0.(base + n / 250).(1 + n % 250): the n-th client address of a group.
std::string address(int base, int n) {
  return "127.0." + std::to_string(base + n / 250) + "." + std::to_string(1 + n % 250);
}

void send_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One answer: the status and the body (as many bytes as announced); status 0 when none came
// within `wait_ms`.
std::pair<int, std::string> read_answer(int fd, int wait_ms = 60000) {
  std::string got;
  char buffer[65536];
  for (;;) {
    const auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const auto at = got.find("Content-Length: ");
      const std::size_t length = at < end ? std::stoul(got.substr(at + 16)) : 0;
      if (got.size() >= end + 4 + length) {
        return {got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0,
                got.substr(end + 4, length)};
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return {0, got};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {0, got};
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

struct Server {
  std::uint16_t port = 0;
  std::string token;
  std::string id;
  std::filesystem::path images;

  std::string upload_head(std::size_t length, const std::string& more = "") const {
    return "POST /api/projects/" + id + "/upload?t=" + token +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XB\r\n" + more +
           (length ? "Content-Length: " + std::to_string(length) + "\r\n" : "") + "\r\n";
  }
  std::string list_request() const {
    return "GET /api/projects?t=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
};

std::string part(const std::string& file_name, std::string_view bytes) {
  return "--XB\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + file_name +
         "\"\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(bytes) + "\r\n";
}

std::string upload(const Server& s, const std::vector<std::string>& parts) {
  std::string body;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name = "p";  // built step by step: GCC 12 warns wrongly on "p" + to_string()
    name.append(std::to_string(i)).append(".jpg");
    body += part(name, parts[i]);
  }
  body += "--XB--\r\n";
  return s.upload_head(body.size()) + body;
}

// Sends `head`, then `chunk` again and again up to `total` bytes or until the server stops taking
// them, then waits up to two seconds for an answer: its status, 0 for none.
int flood(const std::string& from, const Server& s, const std::string& head,
          const std::string& chunk, std::size_t total) {
  const int fd = connect_loopback(s.port, from.c_str());
  if (fd < 0) return -1;
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (send_all(fd, head)) {
    for (std::size_t sent = 0; sent < total && send_all(fd, chunk); sent += chunk.size()) {
    }
  }
  const int status = read_answer(fd, 2000).first;
  ::close(fd);
  return status;
}

std::string chunked(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

// Clients that trickle: half their headers, half (with the token) an upload's body, a byte each
// every half second from one thread. As an attacker would, each connects again when the server
// cuts it, so all of them stay connected however the server ends them.
class Tricklers {
 public:
  Tricklers(const Server& s, int count) : s_(s) {
    for (int i = 0; i < 2 * count; ++i)
      clients_.push_back({-1, address(3, i / 30), i % 2 == 1});
    for (auto& c : clients_)
      open_ += connect(c);
    thread_ = std::thread([this] { drip(); });
  }
  ~Tricklers() {
    running_ = false;
    thread_.join();
    for (const auto& c : clients_) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }
  int connected() const { return open_.load(); }
  int cut() const { return cut_.load(); }

 private:
  struct Client {
    int fd;
    std::string from;
    bool body;
  };

  bool connect(Client& c) {
    c.fd = connect_loopback(s_.port, c.from.c_str());
    if (c.fd < 0) return false;
    const std::string head =
        c.body
            ? s_.upload_head(1 << 20) + "--XB\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n"
            : "GET /api/projects HTTP/1.1\r\nX-Slow: ";
    if (!send_all(c.fd, head)) {
      ::close(c.fd);
      c.fd = -1;
      return false;
    }
    ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
    return true;
  }

  void drip() {
    while (running_) {
      for (auto& c : clients_) {
        char byte;
        if (c.fd >= 0 && ::recv(c.fd, &byte, 1, MSG_DONTWAIT) != 0 &&
            ::send(c.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
          continue;
        }
        if (c.fd >= 0) {
          ::close(c.fd);
          ++cut_;
          --open_;
        }
        open_ += connect(c);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  Server s_;
  std::vector<Client> clients_;
  std::atomic<int> open_{0};
  std::atomic<int> cut_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

struct Options {
  int clients = 50;
  int photos = 4;
  int kib = 1024;
  int tricklers = 300;
};

// The load: runs in the child process, one step at a time as the server's process asks.
class Load {
 public:
  Load(const Options& o, Server s) : o_(o), s_(std::move(s)), rng_(7) {
    cv::imencode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar(90, 140, 200)), jpeg_);
  }

  // One line saying what the step did; `sound` turns false when it went wrong.
  std::string run(const std::string& step, bool& sound) {
    if (step == "throughput") return throughput(sound);
    if (step == "tricklers") return tricklers(sound);
    if (step == "flood") return flood_headers();
    if (step == "garbage") return garbage();
    if (step == "chunked") return chunked_body();
    if (step == "gzip") return gzip_body();
    if (step == "tiny") return tiny_photos();
    if (step == "cuts") return cut_bodies(sound);
    return "unknown step";
  }

 private:
  // A photo-sized payload: a real small JPEG (the server refuses what is no image) followed by
  // random bytes, which decoders pass over.
  std::string photo() {
    std::string p(jpeg_.begin(), jpeg_.end());
    p.resize(std::max(p.size(), static_cast<std::size_t>(o_.kib) * 1024));
    for (auto i = jpeg_.size(); i < p.size(); ++i)
      p[i] = static_cast<char>(rng_());
    return p;
  }

  struct Throughput {
    double seconds = 0;
    double mb_per_s = 0;
    double uploads_per_s = 0;
    int answered = 0;
    int errors = 0;
    bool hashes_once = false;  // each photo's hash added to .hashes, once
  };

  // `clients` clients upload `photos` distinct photos each, one POST per photo on a kept-alive
  // connection.
  Throughput measure_throughput() {
    // Distinct photos and their requests, made before the clock starts.
    std::vector<std::string> requests;
    std::set<std::string> hashes;
    for (int i = 0; i < o_.clients * o_.photos; ++i) {
      const std::string p = photo();
      hashes.insert(qjv::sha256_hex(p));
      requests.push_back(upload(s_, {p}));
    }
    const std::set<std::string> before = hash_lines();
    std::atomic<int> answered{0}, errors{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < o_.clients; ++c) {
      threads.emplace_back([&, c] {
        const int fd = connect_loopback(s_.port, address(2, c).c_str());
        for (int k = 0; k < o_.photos; ++k) {
          const auto& request = requests[static_cast<std::size_t>(c * o_.photos + k)];
          const auto [status, body] =
              fd >= 0 && send_all(fd, request) ? read_answer(fd) : std::pair<int, std::string>{};
          if (status == 200 &&
              body == R"({"uploaded":1,"skipped":0,"scheduled":true,"refused":[]})") {
            ++answered;
          } else {
            ++errors;
          }
        }
        if (fd >= 0) ::close(fd);
      });
    }
    for (auto& t : threads)
      t.join();
    Throughput r;
    r.seconds = seconds_since(t0);
    r.mb_per_s = static_cast<double>(requests.size()) * o_.kib / 1024.0 / r.seconds;
    r.uploads_per_s = static_cast<double>(requests.size()) / r.seconds;
    r.answered = answered;
    r.errors = errors;
    std::set<std::string> added;
    std::ranges::set_difference(hash_lines(), before, std::inserter(added, added.end()));
    r.hashes_once = added == hashes;
    return r;
  }

  std::set<std::string> hash_lines() const {
    std::set<std::string> lines;
    std::ifstream in(s_.images / ".hashes");
    for (std::string l; std::getline(in, l);) {
      if (!l.empty()) lines.insert(l);
    }
    return lines;
  }

  std::string describe(const Throughput& t) const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%.1f MB/s, %.1f uploads/s (%.2f s); %d answered 200, %d errors; %s", t.mb_per_s,
                  t.uploads_per_s, t.seconds, t.answered, t.errors,
                  t.hashes_once ? "every photo's hash in .hashes once" : "HASHES DIFFER");
    return text;
  }

  std::string throughput(bool& sound) {
    const Throughput t = measure_throughput();
    sound = sound && t.errors == 0 && t.hashes_once;
    return "throughput, " + std::to_string(o_.clients) + " clients x " + std::to_string(o_.photos) +
           " photos of " + std::to_string(o_.kib) + " KiB: " + describe(t);
  }

  // One client's project list then upload of a photo, five times: the times, -1 when failed.
  struct Answers {
    std::vector<double> lists, uploads;
  };
  Answers client_rounds() {
    Answers a;
    for (int round = 0; round < 5; ++round) {
      const std::string request = upload(s_, {photo()});
      const int fd = connect_loopback(s_.port, "127.0.1.1");
      auto t = Clock::now();
      const bool listed =
          fd >= 0 && send_all(fd, s_.list_request()) && read_answer(fd, 30000).first == 200;
      a.lists.push_back(listed ? seconds_since(t) : -1);
      t = Clock::now();
      const bool stored = fd >= 0 && send_all(fd, request) && read_answer(fd, 30000).first == 200;
      a.uploads.push_back(stored ? seconds_since(t) : -1);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::ranges::sort(a.lists);
    std::ranges::sort(a.uploads);
    return a;
  }

  // The honest clients alone, then beside the tricklers, in one run: the ratios are the cost the
  // tricklers impose.
  std::string tricklers(bool& sound) {
    const Answers alone = client_rounds();
    const Throughput quiet = measure_throughput();
    Answers beside;
    Throughput busy;
    int connected = 0, cut = 0;
    {
      Tricklers tricklers(s_, o_.tricklers);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      beside = client_rounds();
      busy = measure_throughput();
      connected = tricklers.connected();
      cut = tricklers.cut();
    }
    sound = sound && beside.lists.front() >= 0 && beside.uploads.front() >= 0 && busy.errors == 0 &&
            busy.hashes_once;
    auto line = [&](const Answers& a) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "project list median %.3f s, slowest %.3f s; upload of %d KiB median %.3f s, "
                    "slowest %.3f s (-1: failed)",
                    a.lists[2], a.lists.back(), o_.kib, a.uploads[2], a.uploads.back());
      return std::string(text);
    };
    char ratios[256];
    std::snprintf(ratios, sizeof ratios,
                  "beside against alone: list median x%.2f, upload median x%.2f, throughput x%.2f",
                  beside.lists[2] / alone.lists[2], beside.uploads[2] / alone.uploads[2],
                  busy.mb_per_s / quiet.mb_per_s);
    return "tricklers, " + std::to_string(o_.tricklers) + " on headers and " +
           std::to_string(o_.tricklers) + " on bodies (" + std::to_string(connected) +
           " connected at the end, " + std::to_string(cut) +
           " cut and connected again):\n  alone:  " + line(alone) + "\n  beside: " + line(beside) +
           "\n  throughput alone:  " + describe(quiet) +
           "\n  throughput beside: " + describe(busy) + "\n  " + ratios;
  }

  std::string flood_headers() {
    std::string lines;
    while (lines.size() < (1 << 20))
      lines += "a:b\r\n";
    std::vector<std::thread> floods;
    std::vector<int> statuses(4);
    for (int i = 0; i < 4; ++i) {
      floods.emplace_back([&, i] {
        statuses[static_cast<std::size_t>(i)] =
            flood(address(4, i), s_, "GET /api/projects HTTP/1.1\r\nHost: x\r\n", lines,
                  std::size_t{64} << 20);
      });
    }
    for (auto& t : floods)
      t.join();
    return "header flood without the token, 4 connections x 64 MiB: answered " +
           std::to_string(statuses[0]) + " (0: cut)";
  }

  std::string garbage() {
    // A photo, then its closing line followed by anything but a line end or "--".
    const std::string prefix = part("a.jpg", photo()) + "--XB";
    const std::string mib(1 << 20, 'Z');
    const int status =
        flood(address(4, 10), s_, s_.upload_head(prefix.size() + (60 << 20)) + prefix, mib,
              std::size_t{60} << 20);
    return "bytes after a boundary, 60 MiB: answered " + std::to_string(status);
  }

  std::string chunked_body() {
    const std::string big = chunked(part("big.jpg", std::string(20 << 20, 'p')));
    const int status =
        flood(address(4, 11), s_, s_.upload_head(0, "Transfer-Encoding: chunked\r\n"), big,
              std::size_t{300} << 20);
    return "chunked body of 300 MB in parts of 20 MiB: answered " + std::to_string(status) +
           " (0: dropped past 64 MiB)";
  }

  std::string gzip_body() {
    // 22 parts of 20 MiB of zeros, each under the photo limit.
    FILE* p = ::popen(
        "python3 -c \"import sys, zlib\n"
        "c = zlib.compressobj(9, zlib.DEFLATED, 31)\n"
        "w = sys.stdout.buffer.write\n"
        "z = bytes(1 << 20)\n"
        "for i in range(22):\n"
        "    w(c.compress(b'--XB\\r\\nContent-Disposition: form-data; name=files; "
        "filename=%d.jpg\\r\\n\\r\\n' % i))\n"
        "    for _ in range(20): w(c.compress(z))\n"
        "    w(c.compress(b'\\r\\n'))\n"
        "w(c.compress(b'--XB--\\r\\n') + c.flush())\"",
        "r");
    std::string gz;
    char buffer[65536];
    for (std::size_t n; p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
      gz.append(buffer, n);
    if (p) ::pclose(p);
    const int status = flood(address(4, 12), s_,
                             s_.upload_head(gz.size(), "Content-Encoding: gzip\r\n") + gz, "", 0);
    return "gzip body of " + std::to_string(gz.size() / 1000) +
           " KB inflating to 22 parts of 20 MiB: answered " + std::to_string(status);
  }

  std::string tiny_photos() {
    std::vector<std::string> tiny;
    const std::string small(jpeg_.begin(), jpeg_.end());
    for (int i = 0; i < 5000; ++i)
      tiny.push_back(small + std::to_string(i));
    const std::string request = upload(s_, tiny);
    const auto t = Clock::now();
    const int status = flood(address(4, 13), s_, request, "", 0);
    char text[256];
    std::snprintf(text, sizeof text, "5000 tiny photos in one request: answered %d in %.3f s",
                  status, seconds_since(t));
    return text;
  }

  std::string cut_bodies(bool& sound) {
    const std::string two = upload(s_, {photo(), photo()});
    const std::size_t head_end = two.find("\r\n\r\n") + 4;
    int whole = 0;
    for (std::size_t cut = 0; cut <= 200; ++cut) {
      const int fd = connect_loopback(s_.port, address(4, 14).c_str());
      send_all(fd, two.substr(0, head_end + cut));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      send_all(fd, two.substr(head_end + cut));
      const auto [status, body] = read_answer(fd);
      ::close(fd);
      whole += status == 200 && body.find("\"refused\":[]") != std::string::npos &&
               (body.find("\"uploaded\":2") != std::string::npos ||
                body.find("\"skipped\":2") != std::string::npos);
    }
    sound = sound && whole == 201;
    return "a body of two photos cut at each of its first 200 bytes: " + std::to_string(whole) +
           " of 201 stored both";
  }

  const Options o_;
  const Server s_;
  std::mt19937_64 rng_;
  std::vector<uchar> jpeg_;
};

// A message over a pipe, one line; the line ends inside it travel as record separators.
constexpr char kLineEnd = '\x1e';
void send_line(int fd, std::string text) {
  std::ranges::replace(text, '\n', kLineEnd);
  send_all_fd(fd, text + "\n");
}
std::string read_line(int fd) {
  std::string text;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n')
    text += c == kLineEnd ? '\n' : c;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(
      argc, argv, "bench_desktop_lan [--beast] [CLIENTS [PHOTOS [KIB [TRICKLERS [SECTIONS]]]]]", {},
      {"--beast"});
  Options o;
  o.clients = flags.integer_argument(0, o.clients);
  o.photos = flags.integer_argument(1, o.photos);
  o.kib = flags.integer_argument(2, o.kib);
  o.tricklers = flags.integer_argument(3, o.tricklers);
  const std::string sections =
      flags.arguments().size() > 4 ? flags.arguments()[4] : "throughput,tricklers,probes";
  // A step runs when the sections name it or its group ("probes").
  std::vector<std::string> steps;
  for (const std::string step :
       {"throughput", "tricklers", "flood", "garbage", "chunked", "gzip", "tiny", "cuts"}) {
    const bool probe = step != "throughput" && step != "tricklers";
    if (sections.find(step) != std::string::npos ||
        (probe && sections.find("probes") != std::string::npos)) {
      steps.push_back(step);
    }
  }

  // Every client and every server side of a connection takes a descriptor.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  // The clients' process, made while this one has a single thread.
  int to_load[2], from_load[2];
  if (::pipe(to_load) != 0 || ::pipe(from_load) != 0) return 1;
  const pid_t load_pid = ::fork();
  if (load_pid < 0) return 1;
  if (load_pid == 0) {
    ::close(to_load[1]);
    ::close(from_load[0]);
    std::istringstream start(read_line(to_load[0]));
    Server s;
    std::string images;
    start >> s.port >> s.token >> s.id >> images;
    s.images = images;
    Load load(o, s);
    bool sound = true;
    for (std::string step; !(step = read_line(to_load[0])).empty();)
      send_line(from_load[1], load.run(step, sound));
    send_line(from_load[1], sound ? "sound" : "unsound");
    std::_Exit(0);
  }
  ::close(to_load[0]);
  ::close(from_load[1]);

  const auto fixture = qjv::bench::BenchApp::create("lan");
  if (!fixture) return 1;
  const auto& state = fixture->state;
  state->lan_listen_address = "127.0.0.1";
  const std::uint16_t port = free_loopback_port();
  std::string token;
  std::shared_ptr<void> beast;
  const bool on_beast = flags.has("--beast");
  if (on_beast) {
#ifdef QJV_BENCH_BEAST
    token = qjv::make_lan_token();
    beast = qjv::bench::serve_lan_routes_on_beast(fixture->app, port, token);
#else
    flags.fail("built without Boost's headers: no Beast front");
#endif
  } else if (auto r = qjv::restart_lan_server(fixture->app, {true, port, std::nullopt}); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  } else {
    token = state->lan_server.with([](auto& slot) { return slot->token; });
  }
  auto project = state->store->create_project("bench", std::chrono::system_clock::now());
  state->project_status.with([&](auto& m) { m[project->id].status = "processing"; });
  send_line(to_load[1], std::to_string(port) + " " + token + " " + project->id + " " +
                            state->store->images_dir(project->id).string());

  const double idle = rss_mib();
  std::printf(
      "method: the server (%s) on 127.0.0.1:%u in this process, its clients in another, each "
      "on its own loopback address; idle %.0f MiB; load before %s on %u cores\n",
      on_beast ? "Boost.Beast" : "libmicrohttpd", port, idle, qjv::bench::load_average().c_str(),
      std::thread::hardware_concurrency());
  for (const auto& step : steps) {
    restart_peak();
    send_line(to_load[1], step);
    const std::string what = read_line(from_load[0]);
    std::printf("%s\n  peak memory above idle: %.1f MiB\n", what.c_str(), peak_mib() - idle);
    std::fflush(stdout);
  }
  send_line(to_load[1], "");
  const bool sound = read_line(from_load[0]) == "sound";
  ::waitpid(load_pid, nullptr, 0);
  return sound ? 0 : 2;
}
