// Time of one PIN check: the verify_pin command through the dispatcher (lock, file read, Argon2id
// at 19 MiB and two passes), and the hash and verification functions alone.
// Usage: bench_desktop_verify_pin [runs]   (default 41)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "auth/pin.hpp"
#include "lib/app_fixture.hpp"
#include "lib/flags.hpp"

namespace {

// All three figures are in milliseconds.
struct Stats {
  double median, min, p90;
};

// Calls fn runs + 1 times and times all but the first. At least one run is needed, because the
// result is picked by index from the sorted times; main clamps its argument to 1 for this.
Stats time_runs(int runs, const std::function<void()>& fn) {
  std::vector<double> ms;
  fn();  // warm-up
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 41 sorted times the median is element 20 and p90 is element 41 * 9 / 10 = 36. An even
  // count takes the upper of the two middle values.
  return {ms[ms.size() / 2], ms.front(), ms[std::min(ms.size() - 1, ms.size() * 9 / 10)]};
}

void print(const char* what, const Stats& s, int runs) {
  std::printf("%-44s median %7.1f ms   min %7.1f ms   p90 %7.1f ms   (%d runs)\n", what, s.median,
              s.min, s.p90, runs);
}

}  // namespace

int main(int argc, char** argv) {
  const qjv::bench::Flags flags(argc, argv, "bench_desktop_verify_pin [RUNS]", {});
  const int runs = std::max(1, flags.integer_argument(0, 41));
  const auto fixture = qjv::bench::BenchApp::create("verify-pin");
  if (!fixture) return 1;

  auto invoke = [&](const char* name, nlohmann::json args) {
    return fixture->invoke(name, std::move(args));
  };
  if (!invoke("setup_pin", {{"pin", "24681357"}})) return 1;

  // Lives outside the timed lambda, so one refused PIN in any call, warm-up included, is
  // remembered until the check at the end.
  bool all_right = true;
  print("verify_pin command, right PIN",
        time_runs(runs,
                  [&] {
                    // The command runs before the flag is looked at, so an earlier failure does
                    // not shorten later runs. A failed command and an answer other than true both
                    // clear the flag.
                    auto r = invoke("verify_pin", {{"pin", "24681357"}});
                    all_right = all_right && r && *r == true;
                  }),
        runs);
  // Hashed once outside the timing, so the next figure holds verification only.
  const auto phc = *qjv::hash_pin("24681357");
  // "1" is not the PIN that was hashed, so this times a mismatch.
  print("verify_pin_hash alone", time_runs(runs, [&] { (void)qjv::verify_pin_hash("1", phc); }),
        runs);
  print("hash_pin (new salt + Argon2id)", time_runs(runs, [&] { (void)qjv::hash_pin("2468"); }),
        runs);
  if (!all_right) {
    std::fprintf(stderr, "a right PIN was not accepted\n");
    return 1;
  }
  return 0;
}
