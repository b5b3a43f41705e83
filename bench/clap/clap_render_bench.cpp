// Speed of a construct render through CLAP plug-ins, in multiples of real
// time ("x_realtime"): ten minutes at 48 kHz through a construct of four
// stages, each bound to the copy-through test plug-in, so the figure is
// the host's own share (scan, instances, blocks, events, the sample list).
// At 4096 frames a block, a real plug-in has 85 ms per block at 48 kHz;
// 200x real time leaves the host under half a millisecond of it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integrations/clap_host/render.h"
#include "lang/keltra/program.h"

namespace {

using namespace sorvani;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kFrames = 10ull * 60 * kRate;

std::vector<keltra::KeltraStage> four_copy_stages() {
  std::vector<keltra::KeltraStage> stages;
  for (const char* name : {"a", "b", "c", "d"}) {
    keltra::KeltraStage stage;
    stage.name = name;
    stage.clap = "sorvani.test.copy";
    stage.gain = -3.0;
    stages.push_back(stage);
  }
  return stages;
}

// The test bundles' folder holds Broken.clap too: every render's scan meets
// a bundle that does not load, as a producer's folders may.
void BM_ClapConstructRender(benchmark::State& state) {
  const std::vector<std::filesystem::path> folders = {SORVANI_TEST_CLAP_DIR};
  const std::vector<keltra::KeltraStage> stages = four_copy_stages();
  for (auto _ : state) {
    Result<std::vector<float>> rendered = clap_host::render_construct_with_clap(folders, stages, kFrames, kRate);
    if (!rendered) {
      state.SkipWithError(rendered.error().one_line().c_str());
      return;
    }
    benchmark::DoNotOptimize(rendered.value().data());
  }
  const double audio_seconds = static_cast<double>(kFrames) / kRate;
  state.counters["x_realtime"] = benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClapConstructRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
