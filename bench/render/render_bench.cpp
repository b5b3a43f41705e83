// Speed of the project render in multiples of real time ("x_realtime") on
// 1, 2, 4 and 8 worker threads: 24 stereo tracks, each with an eq, a
// compressor and a saturation, on two buses, one of them with a reverb.
// The stems come from $SORVANI_BENCH_RENDER_STEMS (a folder of stem-N.wav
// files, see tools/bench/render_speed.sh) when set, else six 20-second
// synthetic stems written to the temporary folder.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "../support/bench_session.h"
#include "../support/synthetic_stem.h"
#include "daw/audio/wav.h"
#include "daw/render/project_render.h"
#include "records/session.h"

namespace {

using namespace sorvani;
namespace stdfs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kStems = bench::kRenderBenchStems;

struct BenchStems {
  stdfs::path folder;
  bool made = false;
  ~BenchStems() {
    std::error_code ignored;
    if (made) stdfs::remove_all(folder, ignored);
  }
};


const BenchStems& bench_stems() {
  static BenchStems stems = [] {
    BenchStems made;
    if (const char* given = std::getenv("SORVANI_BENCH_RENDER_STEMS")) {
      made.folder = given;
      return made;
    }
    made.folder = stdfs::temp_directory_path() / ("sorvani-render-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(made.folder);
    made.made = true;
    for (std::size_t i = 0; i < kStems; ++i) {
      bench::write_synthetic_stem(made.folder / ("stem-" + std::to_string(i) + ".wav"), i, 20.0, kRate);
    }
    return made;
  }();
  return stems;
}

Session bench_session() { return bench::render_bench_session(bench_stems().folder, kRate); }

void BM_RenderProject(benchmark::State& state) {
  const Session session = bench_session();
  const stdfs::path out = bench_stems().folder / ("render-" + std::to_string(state.range(0)));
  const double seconds = static_cast<double>(session.tracks.front().frames) / kRate;
  for (auto _ : state) {
    auto report = render::render_project(session, out, BounceKeep::master, nullptr,
                                         render::ProjectRenderOptions{static_cast<std::size_t>(state.range(0))});
    if (!report) {
      state.SkipWithError(report.error().message.c_str());
      break;
    }
    std::error_code ignored;
    stdfs::remove_all(out, ignored);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderProject)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
