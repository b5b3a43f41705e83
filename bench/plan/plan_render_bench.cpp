// The plan render on the render benchmark's session (24 stereo tracks,
// each with an eq, a compressor and a saturation, on two buses, one with a
// reverb, a limiter on the master): a plan of 4 and one of 16 passes over
// a 30-second range with 2 s of pre-roll, each pass rendered on 8 threads,
// written and measured. Counters: "x_realtime_per_pass" (seconds of pass
// audio per second of the pass's own work, the slowest pass) and
// "peak_rss_mb" (the process's peak resident memory during the render,
// reset before it). Stems: $SORVANI_BENCH_RENDER_STEMS as for the render
// benchmark, else six 40-second synthetic stems.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../support/bench_session.h"
#include "../support/synthetic_stem.h"
#include "daw/audio/wav.h"
#include "daw/plan/render_passes.h"
#include "lang/plan/plan.h"
#include "records/session.h"

namespace {

using namespace sorvani;
namespace stdfs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kStems = bench::kRenderBenchStems;

struct PlanBenchFolder {
  stdfs::path folder;
  bool made = false;
  ~PlanBenchFolder() {
    std::error_code ignored;
    if (made) stdfs::remove_all(folder, ignored);
  }
};

const PlanBenchFolder& plan_bench_stems() {
  static PlanBenchFolder stems = [] {
    PlanBenchFolder made;
    if (const char* given = std::getenv("SORVANI_BENCH_RENDER_STEMS")) {
      made.folder = given;
      return made;
    }
    made.folder = stdfs::temp_directory_path() / ("sorvani-plan-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(made.folder);
    made.made = true;
    for (std::size_t i = 0; i < kStems; ++i) {
      bench::write_synthetic_stem(made.folder / ("stem-" + std::to_string(i) + ".wav"), i, 40.0, kRate);
    }
    return made;
  }();
  return stems;
}

Session plan_bench_session() { return bench::render_bench_session(plan_bench_stems().folder, kRate); }

// Passes that each change something different: a mute, a gain with a
// window, an effect on a bus, a pan.
std::string plan_bench_text(std::size_t passes) {
  std::string text = "plan bench " + std::to_string(passes) + "\nrange 0:02 to 0:32\npreroll 2s\n";
  for (std::size_t i = 0; i < passes; ++i) {
    text += "pass p" + std::to_string(i) + "\n";
    switch (i % 4) {
      case 0: text += "  t" + std::to_string(i % bench::kRenderBenchTracks) + ": mute\n"; break;
      case 1: text += "  t" + std::to_string(i % bench::kRenderBenchTracks) + ": gain -6 from 0:10 to 0:20\n"; break;
      case 2: text += "  bus mix: reverb mix 0.2\n"; break;
      default: text += "  t" + std::to_string(i % bench::kRenderBenchTracks) + ": pan -0.5\n"; break;
    }
  }
  return text;
}

// Linux: writing 5 to clear_refs resets the peak resident size (VmHWM).
void reset_peak_memory() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  (void)!::write(fd, "5", 1);
  ::close(fd);
}

double peak_memory_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

void BM_PlanRender(benchmark::State& state) {
  const std::size_t passes = static_cast<std::size_t>(state.range(0));
  const Session session = plan_bench_session();
  plan::PlanCheck check = plan::compile_plan(plan_bench_text(passes), session, nullptr);
  if (!check.plan) {
    state.SkipWithError("the bench plan has errors");
    return;
  }
  const stdfs::path project = plan_bench_stems().folder / ("project-" + std::to_string(passes));
  double slowest = 0.0;
  for (auto _ : state) {
    reset_peak_memory();
    std::mutex times_lock;
    std::vector<std::chrono::steady_clock::time_point> told;
    plan::PlanRenderJob job;
    job.plan = *check.plan;
    job.project = project;
    job.session = session;
    job.threads = 8;
    job.publish = [&](json::Value) {
      std::lock_guard lock(times_lock);
      told.push_back(std::chrono::steady_clock::now());
    };
    auto rendered = plan::render_plan_passes(std::move(job));
    const auto end = std::chrono::steady_clock::now();
    if (!rendered) {
      state.SkipWithError(rendered.error().message.c_str());
      break;
    }
    told.push_back(end);
    for (std::size_t i = 0; i + 1 < told.size(); ++i) {
      slowest = std::max(slowest, std::chrono::duration<double>(told[i + 1] - told[i]).count());
    }
    state.counters["peak_rss_mb"] = peak_memory_mb();
  }
  state.counters["x_realtime_per_pass"] = slowest > 0.0 ? 30.0 / slowest : 0.0;
  std::error_code ignored;
  stdfs::remove_all(project, ignored);
}
BENCHMARK(BM_PlanRender)->Arg(4)->Arg(16)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
