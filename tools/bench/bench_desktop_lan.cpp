// The LAN server under load, on 127.0.0.1 only, with bounded counts:
//  1. `clients` concurrent clients each upload `photos` distinct photos of `kib` KiB to one project
//     (one request per photo): every photo must be stored exactly once with its .hashes line and
//     every client answered; reports MB/s, uploads/s and the process's peak memory.
//  2. `idle` connections that send nothing are held open while one real upload is timed.
// The recognition run an upload schedules is not started (the project is marked as running), so
// the figures are the server's and the import's own.
// Usage: bench_desktop_lan [clients] [photos] [kib] [idle]   (default 50 4 1024 200)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>

#include "lan_server/lan_config.hpp"
#include "lan_server/server.hpp"
#include "lib/app_fixture.hpp"
#include "lib/flags.hpp"
#include "lib/load.hpp"
#include "qjv/common.hpp"

namespace {

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv, "bench_desktop_lan [CLIENTS [PHOTOS [KIB [IDLE]]]]",
                                {});
  const int clients = flags.integer_argument(0, 50);
  const int photos = flags.integer_argument(1, 4);
  const int kib = flags.integer_argument(2, 1024);
  const int idle = flags.integer_argument(3, 200);

  const auto fixture = qjv::bench::BenchApp::create("lan");
  if (!fixture) return 1;
  const auto& state = fixture->state;
  state->lan_listen_address = "127.0.0.1";
  const std::uint16_t port = free_port();
  if (auto r = qjv::restart_lan_server(fixture->app, {true, port, std::nullopt}); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  const std::string token = state->lan_server.with([](auto& s) { return s->token; });
  auto project = state->store->create_project("bench", std::chrono::system_clock::now());
  const std::string id = project->id;
  state->project_status.with([&](auto& m) { m[id].status = "processing"; });
  const std::string path = "/api/projects/" + id + "/upload?t=" + token;

  // Distinct photo-sized payloads, made before the clock starts: a real small JPEG (the server
  // refuses what is no image) followed by random bytes, which decoders pass over.
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar(90, 140, 200)), jpeg);
  std::mt19937_64 rng(7);
  std::vector<std::string> payloads(static_cast<std::size_t>(clients * photos));
  for (auto& p : payloads) {
    p.assign(jpeg.begin(), jpeg.end());
    p.resize(std::max(p.size(), static_cast<std::size_t>(kib) * 1024));
    for (auto i = jpeg.size(); i < p.size(); ++i)
      p[i] = static_cast<char>(rng());
  }

  std::printf(
      "method: %d clients x %d photos of %d KiB, one POST per photo, 127.0.0.1:%u; "
      "load before %s on %u cores\n",
      clients, photos, kib, port, qjv::bench::load_average().c_str(),
      std::thread::hardware_concurrency());
  std::atomic<int> answered{0}, errors{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60);
      for (int k = 0; k < photos; ++k) {
        const auto& bytes = payloads[static_cast<std::size_t>(c * photos + k)];
        std::string name = "p";
        name.append(std::to_string(k)).append(".jpg");
        auto r = client.Post(path, httplib::MultipartFormDataItems{{"files", bytes, name, ""}});
        if (r && r->status == 200 &&
            r->body == R"({"uploaded":1,"skipped":0,"scheduled":true,"refused":[]})") {
          ++answered;
        } else {
          ++errors;
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double mb = static_cast<double>(payloads.size()) * kib / 1024.0;

  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(state->store->images_dir(id))) {
    files += e.path().filename() != ".hashes";
  }
  std::set<std::string> lines;
  std::ifstream in(state->store->images_dir(id) / ".hashes");
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) lines.insert(l);
  }
  std::set<std::string> want;
  for (const auto& p : payloads)
    want.insert(qjv::sha256_hex(p));
  std::printf("uploads: %d answered 200, %d errors; %zu files stored, .hashes %zu lines, %s\n",
              answered.load(), errors.load(), files, lines.size(),
              lines == want ? "every photo's hash present once" : "HASHES DIFFER");
  std::printf("throughput: %.1f MB/s, %.1f uploads/s (%.2f s for %.0f MB); peak memory %.0f MiB\n",
              mb / secs, static_cast<double>(payloads.size()) / secs, secs, mb, peak_rss_mib());

  // Idle connections that never send a byte, then one real upload.
  std::vector<int> silent;
  for (int i = 0; i < idle; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) silent.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string photo = payloads.front();
  photo.back() = static_cast<char>(~photo.back());  // not a duplicate
  const auto t1 = std::chrono::steady_clock::now();
  httplib::Client client("127.0.0.1", port);
  auto r = client.Post(path, httplib::MultipartFormDataItems{{"files", photo, "late.jpg", ""}});
  const double late_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
  std::printf("with %zu idle connections open: one upload answered %d in %.1f ms\n", silent.size(),
              r ? r->status : 0, late_ms);
  for (int fd : silent)
    ::close(fd);

  return errors.load() == 0 && lines == want && r && r->status == 200 && late_ms < 1000 ? 0 : 2;
}
