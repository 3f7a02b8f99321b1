// The local model at the real model's size, on a random-weight model of the 2B shapes (made once
// by tools/vlm/make-random-vlm --shape 2b; never committed): load time, image evaluation of a
// prepared passport page, time per generated token and peak memory, at 2, 4 and 8 threads.
// Each thread count runs in its own process so its peak memory is its own.
//
//   build/bench/bench_desktop_vlm --model-dir DIR [--threads 2,4,8] [--page PNG]
//
// Without --page a clean passport page (2044 px, the size of a prepared image) is generated.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "lib/flags.hpp"
#include "lib/load.hpp"
#include "lib/samples.hpp"
#include "vlm/inference.hpp"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string status_field(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
  return "?";
}

// Tokens of a typical passport answer (the JSON of ten fields).
constexpr int kAnswerTokens = 150;
constexpr int kMeasuredTokens = 64;
const char* kQuestion =
    "This is the data page of a passport. Read the printed fields and answer with one JSON object "
    "using the keys chinese_name, english_name, sex, date_of_birth, id_number, passport_number, "
    "date_of_issue, date_of_expiry, place_of_birth, nationality.";

int run_one(const std::string& dir, const std::string& page, int threads) {
  const auto t0 = Clock::now();
  auto engine = qjv::create_vlm_engine(dir + "/Random-VLM-2B-Q8_0.gguf",
                                       dir + "/mmproj-Random-VLM-2B-Q8_0.gguf", threads);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().display().c_str());
    return 1;
  }
  const double load_ms = ms_since(t0);

  // Image tokens of the page with this projector (the cache cells it fills).
  auto bitmap = mtmd_helper_bitmap_init_from_file((*engine)->mtmd, page.c_str(), false,
                                                  mtmd_helper_init_opt_default());
  auto* chunks = mtmd_input_chunks_init();
  std::string text = std::string(mtmd_default_marker());
  const mtmd_input_text input{text.c_str(), text.size(), true, true};
  const mtmd_bitmap* bitmaps[] = {bitmap.bitmap};
  mtmd_tokenize((*engine)->mtmd, chunks, &input, bitmaps, 1);
  const auto image_tokens = mtmd_helper_get_n_tokens(chunks);
  mtmd_input_chunks_free(chunks);
  mtmd_bitmap_free(bitmap.bitmap);

  const auto timed = [&](const qjv::InferenceClient& client) {
    const auto t = Clock::now();
    auto a = qjv::ask_inference_worker(client, page, kQuestion);
    if (!a && a.error().kind != qjv::InferenceError::Kind::NoResponse)
      std::fprintf(stderr, "question failed: %s\n", a.error().display().c_str());
    return ms_since(t);
  };
  double one_miss, one_hit, many_miss;
  {
    auto client = qjv::spawn_inference_workers({*engine}, 1, threads);
    one_miss = timed(client);  // image + question + 1 token
    one_hit = timed(client);   // question + 1 token
  }
  {
    auto client = qjv::spawn_inference_workers({*engine}, kMeasuredTokens + 1, threads);
    many_miss = timed(client);  // image + question + 65 tokens
  }
  const double image_ms = one_miss - one_hit;
  const double per_token = (many_miss - one_miss) / kMeasuredTokens;
  std::printf("| %d | %.0f | %lld | %.0f | %.0f | %.1f | %.1f | %s | %s |\n", threads, load_ms,
              static_cast<long long>(image_tokens), image_ms, one_hit, per_token,
              (one_miss + (kAnswerTokens - 1) * per_token) / 1000.0, status_field("VmHWM:").c_str(),
              qjv::bench::load_average().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(
      argc, argv,
      "bench_desktop_vlm --model-dir DIR [--threads 2,4,8] [--page PNG]\n"
      "make DIR with: tools/vlm/make-random-vlm --gguf-py ~/.cache/qjv-deps/llama/gguf-py "
      "--shape 2b --out DIR",
      {"--model-dir", "--page", "--threads", "--single"});
  const std::string dir = flags.text("--model-dir"), threads_arg = flags.text("--threads", "2,4,8");
  std::string page = flags.text("--page");
  const int single = flags.integer("--single", 0);
  if (dir.empty()) flags.fail();
  if (single > 0) return run_one(dir, page, single);

  if (page.empty()) {
    const std::string out = "/tmp/qjv-bench-vlm-page";
    if (!qjv::bench::generate_samples(out, "--count 1 --seed 5")) return 1;
    page = out + "/passport_0000.png";
  }
  std::printf("local model, random weights of the 2B shapes (Q8_0), page %s\n", page.c_str());
  std::printf("%d cores; load average before: %s\n",
              static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), qjv::bench::load_average().c_str());
  std::printf(
      "image ms = (image + question + 1 token) - (question + 1 token, cached image); "
      "ms/token over %d tokens; one question = image + question + %d tokens\n\n",
      kMeasuredTokens, kAnswerTokens);
  std::printf(
      "| threads | load ms | image tokens | image eval ms | question ms (cached image) "
      "| ms/token | one question s | peak RSS | load avg after "
      "|\n|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  std::stringstream list(threads_arg);
  std::string item;
  while (std::getline(list, item, ',')) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], "--model-dir", dir.c_str(), "--page", page.c_str(),
            "--single", item.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
