// Cost of the row checks that get_results repeats on every row, and of mapping one passport.
//
//   build/bench/bench_desktop_recognition
#include <benchmark/benchmark.h>

#include "qjv/recognition.hpp"

namespace {

using qjv::ResultRow;

// Returns by value, so each benchmark that calls it edits its own copy.
ResultRow sample_row() {
  return {{"chinese_name", "陳美玲"},
          {"english_name", "CHEN, MEI-LING"},
          {"date_of_birth", "1980.01.02"},
          {"id_number", "A123456789"},
          {"passport_number", "312345678"},
          {"passport_issue_date", "2020.03.04"},
          {"passport_expiry_date", "2030.03.03"},
          {"sex", "女"}};
}

// The row is built once, outside the timed loop, so whatever a call changes in it is still there
// for the next iteration.
void BM_CheckNameConsistency(benchmark::State& state) {
  ResultRow row = sample_row();
  for (auto _ : state) {
    qjv::check_name_consistency(row);
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_CheckNameConsistency);

void BM_CheckFieldPlausibility(benchmark::State& state) {
  ResultRow row = sample_row();
  for (auto _ : state) {
    // The date is a fixed string rather than the clock, so runs on different days time the same
    // input.
    qjv::check_field_plausibility(qjv::DocType::Passport, row, "20260615");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_CheckFieldPlausibility);

void BM_ChooseChineseName(benchmark::State& state) {
  for (auto _ : state) {
    // Built inside the loop so each pass starts with all three candidates; the timing therefore
    // includes constructing this row. A candidate starting with a hex digit would be absorbed into
    // the \x1f escape before it.
    ResultRow row{{"english_name", "WANG, HSIAO MING"},
                  {"chinese_name_candidates", "汪小明\x1f王小明\x1f王小"}};
    qjv::choose_chinese_name(row);
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_ChooseChineseName);

void BM_MapPassportWithMrz(benchmark::State& state) {
  // Editing a field means recomputing its check digit and the final one: 740812 gives
  // 49+12+0+56+3+2 = 122, hence the 2 after it.
  const qjv::MrzLines mrz{"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                          "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
  for (auto _ : state) {
    ResultRow row = qjv::map_result_to_row(qjv::DocType::Passport, ResultRow{}, mrz, "a1b2c3d4.jpg",
                                           "20260615");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_MapPassportWithMrz);

}  // namespace

// Expands to main, which must sit at global scope, outside the unnamed namespace.
BENCHMARK_MAIN();
