// Project store figures: write_rows and read_rows of a 10,000-row table, and upload_files of 100
// photos of 3 MB each (images per second).
//
//   build/bench/bench_store [WORK_DIR]
//
// WORK_DIR (default: a new folder under the system's temporary folder) should sit on the disk
// that holds the application data, since every stored file pays a full flush. Each figure is the
// median of several runs; the picked photos are read from the page cache, as they are right
// after a copy from a camera or phone.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "lib/flags.hpp"
#include "qjv/project.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Noise of this size at JPEG quality 90 comes to about 3 MB, a phone photo's size.
constexpr int kPhotoWidth = 2144;
constexpr int kPhotoHeight = 1608;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this thread, which a busy machine inflates much less than wall time.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A distinct 8-digit hexadecimal row id.
std::string fmt_hex(size_t i) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08zx", (i * 2654435761u) & 0xffffffffu);
  return buf;
}

// Rows shaped like recognised documents: every column filled, some values needing quotes.
std::vector<qjv::ResultRow> sample_rows(size_t n) {
  std::vector<qjv::ResultRow> rows(n);
  for (size_t i = 0; i < n; ++i) {
    auto& r = rows[i];
    const std::string k = std::to_string(i);
    r["row_id"] = fmt_hex(i);
    r["chinese_name"] = "陳美玲";
    r["english_name"] = "CHEN, MEI-LING " + k;
    r["sex"] = i % 2 ? "M" : "F";
    r["date_of_birth"] = "1980.01.02";
    r["id_number"] = "A123456789";
    r["passport_number"] = "3" + std::string(8 - std::min<size_t>(8, k.size()), '0') + k;
    r["passport_issue_date"] = "2020.03.04";
    r["passport_expiry_date"] = "2030.03.03";
    r["place_of_birth"] = "TAIWAN";
    r["nationality"] = "TWN";
    r["taibaozheng_number"] = "01234567";
    r["taibaozheng_valid_from"] = "2021.05.06";
    r["taibaozheng_valid_until"] = "2026.05.05";
    r["taibaozheng_issue_count"] = "03";
    r["taibaozheng_issuing_place"] = "公安部出入境管理局";
    r["mrz_validated"] = "true";
    r["mrz_raw"] =
        "P<TWNCHEN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<|3000000010TWN8001024F3003031A123456789<<<<08";
    r["passport_source"] = "a1b2c3d4.jpg";
    r["taibaozheng_source"] = "b2c3d4e5.jpg";
    r["source_files"] = "a1b2c3d4.jpg|b2c3d4e5.jpg";
    r["name_review"] = "";
    r["field_review"] = i % 7 ? "" : "1";
    r["doc_type_review"] = "";
    r["field_corrected"] = i % 11 ? "" : "passport_number: \"3O0\" -> \"300\", checked";
  }
  return rows;
}

// The machine's cost of a first touch of a fresh page, in microseconds: a table read allocates
// tens of megabytes of small nodes, so this cost dominates its time on a busy or virtualised
// machine. Printed with the figures so they can be compared across machines.
double page_touch_us() {
  const size_t n = 64u << 20;
  std::vector<double> per_page;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0;
    for (size_t j = 0; j < n; j += 4096)
      static_cast<volatile char*>(p)[j] = 1;
    per_page.push_back(ms_since(t0) * 1000.0 / static_cast<double>(n / 4096));
    ::munmap(p, n);
  }
  return median(per_page);
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv, "bench_store [PARENT_DIR]", {});
  const fs::path parent =
      flags.arguments().empty() ? fs::temp_directory_path() : fs::path(flags.arguments()[0]);
  const fs::path work = parent / ("bench-store-" + std::to_string(::getpid()));
  std::printf("first touch of a fresh page: %.2f us (machine reference)\n", page_touch_us());
  const fs::path projects = work / "projects";
  fs::create_directories(projects / "rows");
  qjv::ProjectStore store(projects, qjv::DEFAULT_SCRAMBLE_KEY);

  // Table of 10,000 rows.
  const auto rows = sample_rows(10000);
  std::vector<double> write_ms, read_ms, write_cpu, read_cpu;
  size_t bytes = 0;
  for (int run = 0; run < 7; ++run) {
    auto t0 = Clock::now();
    double c0 = thread_cpu_ms();
    if (!store.lock("rows").write_rows(rows)) {
      std::fprintf(stderr, "write_rows failed\n");
      return 1;
    }
    write_ms.push_back(ms_since(t0));
    write_cpu.push_back(thread_cpu_ms() - c0);
    t0 = Clock::now();
    c0 = thread_cpu_ms();
    const auto back = store.read_rows("rows");
    read_ms.push_back(ms_since(t0));
    read_cpu.push_back(thread_cpu_ms() - c0);
    if (back.size() != rows.size()) {
      std::fprintf(stderr, "read_rows gave %zu rows\n", back.size());
      return 1;
    }
    bytes = fs::file_size(projects / "rows" / "data.csv");
  }
  std::printf(
      "table of %zu rows (%.1f MB): write_rows median %.1f ms (min %.1f, CPU %.1f), "
      "read_rows median %.1f ms (min %.1f, CPU %.1f)\n",
      rows.size(), bytes / 1e6, median(write_ms),
      *std::min_element(write_ms.begin(), write_ms.end()), median(write_cpu), median(read_ms),
      *std::min_element(read_ms.begin(), read_ms.end()), median(read_cpu));

  // 100 photos of about 3 MB: JPEGs of noise, which compress no better than a camera's pictures,
  // each different so that none is a duplicate. Uploads check every image's header.
  const fs::path picked = work / "picked";
  fs::create_directories(picked);
  cv::RNG rng(42);
  cv::Mat noise(kPhotoHeight, kPhotoWidth, CV_8UC3);
  std::vector<std::string> paths;
  std::uintmax_t picked_bytes = 0;
  for (int i = 0; i < 100; ++i) {
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", noise, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
    const fs::path p = picked / ("IMG_" + std::to_string(1000 + i) + ".JPG");
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    picked_bytes += jpeg.size();
    paths.push_back(p.string());
  }
  std::vector<double> rates;
  for (int run = 0; run < 3; ++run) {
    const std::string id = "upload" + std::to_string(run);
    fs::create_directories(projects / id);
    const auto t0 = Clock::now();
    auto r = store.upload_files(id, paths);
    const double ms = ms_since(t0);
    if (!r || r->uploaded != paths.size()) {
      std::fprintf(stderr, "upload_files stored %zu of %zu\n", r ? r->uploaded : 0, paths.size());
      return 1;
    }
    rates.push_back(paths.size() / (ms / 1000.0));
  }
  std::printf("upload_files of %zu photos of %.1f MB: median %.1f images/s (min %.1f, max %.1f)\n",
              paths.size(), static_cast<double>(picked_bytes) / paths.size() / 1e6, median(rates),
              *std::min_element(rates.begin(), rates.end()),
              *std::max_element(rates.begin(), rates.end()));

  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
