// The crossfilter engine on the charts' large case: 1,000,000 rows by 8
// numeric dimensions, a 60-bin histogram on each, filters in place on two
// other dimensions. A brush move is one range filter on dimension 0 shifted
// by a small step; the goal is well under a 16 ms frame per move. Counters:
// "flipped" (rows whose selection a move flipped, on average), and for the
// memory, "resident_x_data" and "peak_x_data" (the engine's resident and
// peak growth over the 64 MB of column data it was handed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "pavesso/src/crossfilter.h"

namespace {

constexpr std::uint32_t kRows = 1000000;
constexpr int kDims = 8;

std::vector<std::vector<double>> make_columns() {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> value(0, 1000);
  std::vector<std::vector<double>> columns(kDims, std::vector<double>(kRows));
  for (auto& column : columns)
    for (double& v : column) v = value(rng);
  return columns;
}

const std::vector<std::vector<double>>& columns() {
  static const auto data = make_columns();
  return data;
}

// VmRSS or VmHWM of this process in bytes.
double status_bytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, std::strlen(field)) == 0) std::sscanf(line + std::strlen(field), " %lf", &kb);
  std::fclose(f);
  return kb * 1024;
}

struct Built {
  pv_crossfilter* cf = nullptr;
  double resident = 0;
  double peak = 0;
};

Built build() {
  Built b;
  const double before = status_bytes("VmRSS:");
  b.cf = pv_new(kRows);
  for (int d = 0; d < kDims; ++d) pv_add_numeric(b.cf, columns()[d].data(), kRows);
  for (int d = 0; d < kDims; ++d) pv_add_histogram(b.cf, d, 60, 0.0 / 0.0, 0.0 / 0.0);
  pv_filter_range(b.cf, 1, 100, 900);
  pv_filter_range(b.cf, 2, 0, 700);
  b.resident = status_bytes("VmRSS:") - before;
  b.peak = status_bytes("VmHWM:") - before;
  return b;
}

void run_moves(benchmark::State& state, double width, double step) {
  columns();
  Built built = build();
  double low = 0;
  double flipped = 0;
  for (auto _ : state) {
    low += step;
    if (low + width > 1000) low = 0;
    pv_filter_range(built.cf, 0, low, low + width);
    flipped += pv_changed_count(built.cf);
  }
  const double data = double(kRows) * kDims * sizeof(double);
  state.counters["flipped"] = benchmark::Counter(flipped, benchmark::Counter::kAvgIterations);
  state.counters["resident_x_data"] = built.resident / data;
  state.counters["peak_x_data"] = built.peak / data;
  pv_free(built.cf);
}

// A brush dragged across: each move shifts a 10% wide range by 0.1%.
void BM_BrushMove(benchmark::State& state) { run_moves(state, 100, 1); }
// A jump: the range moves by a quarter of the data at once (the scan path).
void BM_BrushJump(benchmark::State& state) { run_moves(state, 100, 250); }

BENCHMARK(BM_BrushMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrushJump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
