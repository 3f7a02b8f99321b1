// Model download figures: the throughput of download_model from a model hub on loopback for one
// 500 MB file (the SHA-256 computed while the file is written), whether the file is read again
// after the download, and the speed of verify_file_sha256 on the downloaded file from the page
// cache and from the disk.
//
//   build/bench/bench_model_download [WORK_DIR] [MEGABYTES]
//
// WORK_DIR (default: a new folder under the system's temporary folder) should sit on the disk
// that holds the application data. The hub is a cpp-httplib server in this process serving the
// file from memory in 1 MiB pieces with its digest announced, so the figure includes its own
// cost. MB is 10^6 bytes; each figure is the median of three runs.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/flags.hpp"
#include "lib/load.hpp"
#include "qjv/common.hpp"
#include "qjv/local_model.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr std::size_t kPiece = 1 << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Bytes that do not repeat, made quickly (xorshift).
std::string payload(std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&s[i], &x, 8);
  }
  return s;
}

// Counts read accesses to the files of a folder while it lives.
class ReadWatch {
 public:
  explicit ReadWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_ACCESS);
  }
  ~ReadWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Access events since the last call (consecutive identical events are merged by the kernel, so
  // this says whether the file was read, not how often).
  int take() {
    int count = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + off);
        if (e->mask & IN_ACCESS) ++count;
        off += sizeof(inotify_event) + e->len;
      }
    }
    return count;
  }

 private:
  int fd_;
};

void drop_from_page_cache(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv, "bench_model_download [WORK_DIR [MEGABYTES]]", {});
  const bool own_work = flags.arguments().empty();
  fs::path work;
  if (!own_work) {
    work = flags.arguments()[0];
    fs::create_directories(work);
  } else {
    std::string tmpl = (fs::temp_directory_path() / "qjv-bench-download-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    work = tmpl;
  }
  const std::size_t megabytes = static_cast<std::size_t>(flags.integer_argument(1, 500));
  const std::size_t size = megabytes * 1000 * 1000;

  std::printf("bench_model_download: %zu MB file from a hub on 127.0.0.1, work folder %s\n",
              megabytes, work.c_str());
  std::printf("machine: %u hardware threads, load average %s\n",
              std::thread::hardware_concurrency(), qjv::bench::load_average().c_str());

  const std::string body = payload(size);
  const auto hash_start = Clock::now();
  const std::string digest = qjv::sha256_hex(body);
  const double memory_hash_s = seconds_since(hash_start);

  httplib::Server hub;
  hub.Get(R"(/(.+)/resolve/main/([^/]+))", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Linked-Etag", "\"" + digest + "\"");
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               sink.write(body.data() + offset,
                                          std::min(kPiece, body.size() - offset));
                               return true;
                             });
  });
  const int port = hub.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread serving([&] { hub.listen_after_bind(); });

  qjv::ModelDescriptor model;
  model.id = "bench";
  model.files = {{"bench.gguf", "org/Bench-GGUF", "", size}};
  model.total_size_bytes = size;
  const fs::path models = work / "local_models";
  const fs::path target = qjv::join_model_path(models, model.id, "bench.gguf");
  const qjv::DownloadSettings settings{"http://127.0.0.1:" + std::to_string(port)};

  std::vector<double> download_s, warm_s, cold_s;
  std::size_t events = 0;
  int reads_during_download = 0, reads_during_verify = 0;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all(models);
    fs::create_directories(target.parent_path());
    ReadWatch watch(target.parent_path());
    events = 0;
    const auto start = Clock::now();
    auto done =
        qjv::download_model(models, model, settings, [&](const qjv::ModelProgress&) { ++events; });
    download_s.push_back(seconds_since(start));
    if (!done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
      return 1;
    }
    reads_during_download += watch.take();

    const auto warm = Clock::now();
    if (!qjv::verify_file_sha256(target, digest)) return 1;
    warm_s.push_back(seconds_since(warm));
    reads_during_verify += watch.take();

    drop_from_page_cache(target);
    const auto cold = Clock::now();
    if (!qjv::verify_file_sha256(target, digest)) return 1;
    cold_s.push_back(seconds_since(cold));
  }
  hub.stop();
  serving.join();

  const double mb = static_cast<double>(size) / 1e6;
  std::printf(
      "download_model (receive, write, SHA-256 while writing): median %.0f MB/s "
      "(%.2f s; min %.2f s, max %.2f s), %zu progress events per download\n",
      mb / median(download_s), median(download_s),
      *std::min_element(download_s.begin(), download_s.end()),
      *std::max_element(download_s.begin(), download_s.end()), events);
  std::printf(
      "reads of the file during download_model: %d inotify access events "
      "(verify_file_sha256 afterwards, as a check of the probe: %d)\n",
      reads_during_download, reads_during_verify);
  std::printf("verify_file_sha256, file in the page cache: median %.0f MB/s (%.2f s)\n",
              mb / median(warm_s), median(warm_s));
  std::printf("verify_file_sha256, file dropped from the page cache: median %.0f MB/s (%.2f s)\n",
              mb / median(cold_s), median(cold_s));
  std::printf("SHA-256 of the bytes in memory (one call, the ceiling): %.0f MB/s\n",
              mb / memory_hash_s);
  std::printf("load average after: %s\n", qjv::bench::load_average().c_str());
  if (own_work) fs::remove_all(work);
  return 0;
}
