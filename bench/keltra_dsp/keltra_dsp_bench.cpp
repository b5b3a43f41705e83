// Each sounding operator alone, then a chain of all eight, over 10 s of
// stereo 48 kHz noise in 128-frame blocks (the render's block). Counters:
// "frames_per_second" (stereo frames processed per second of CPU) and
// "x_realtime" (how many times faster than real time at 48 kHz).

#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "keltra-dsp/src/chain.h"

namespace {

using namespace sorvani::kdsp;

// Measures how fast operator chains render a fixed stretch of noise. Each benchmark turns operator
// names into stages with their initial parameter values and hands them to run_chain, which builds
// a chain, renders the whole signal through it and derives the rates. The input is generated once
// and shared by all the benchmarks, which only read it; each run writes to buffers of its own.
constexpr double kRate = 48000;
constexpr std::size_t kFrames = 10 * 48000;

struct Signal {
  std::vector<float> left;
  std::vector<float> right;
};

const Signal& noise() {
  static const Signal signal = [] {
    // The fixed seed gives every benchmark and every run of the program the same samples.
    std::mt19937 engine(1);
    std::normal_distribution<double> normal(0.0, 0.2);
    Signal s{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    for (std::size_t i = 0; i < kFrames; ++i) {
      s.left[i] = static_cast<float>(normal(engine));
      s.right[i] = static_cast<float>(normal(engine));
    }
    return s;
  }();
  return signal;
}

void run_chain(benchmark::State& state, const std::vector<OperatorStage>& stages) {
  const Signal& in = noise();
  Signal out{std::vector<float>(kFrames), std::vector<float>(kFrames)};
  for (auto _ : state) {
    // A new chain for each pass keeps state such as delay or reverb tails from carrying over;
    // building it is part of the measured time.
    OperatorChain chain;
    if (!build_operator_chain({kRate, 120, 0}, stages, chain).ok()) {
      state.SkipWithError("the chain did not build");
      return;
    }
    render_chain_blocks(chain, {}, in.left.data(), in.right.data(), out.left.data(), out.right.data(),
                        kFrames);
    benchmark::DoNotOptimize(out.left.data());
  }
  // kIsRate divides by the elapsed CPU time. For example, 100 passes are 48,000,000 frames; done
  // in 2 s, that is 24,000,000 frames per second and 500 times real time.
  const double frames = double(state.iterations()) * double(kFrames);
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

OperatorStage stage_of(std::string_view name) {
  // The lookup result is dereferenced unchecked, so the name must be one that the operator table
  // holds.
  OperatorStage stage = initial_param_values(*find_operator_spec(name));
  stage.mode = 0;
  return stage;
}

void BM_Operator(benchmark::State& state, std::string_view name) { run_chain(state, {stage_of(name)}); }

void BM_AllEight(benchmark::State& state) {
  std::vector<OperatorStage> stages;
  for (const OperatorSpec& spec : operator_table())
    if (spec.renders) stages.push_back(stage_of(spec.name));
  run_chain(state, stages);
}

BENCHMARK_CAPTURE(BM_Operator, filter, "filter")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Operator, delay, "delay")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Operator, reverb, "reverb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Operator, flanger, "flanger")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Operator, repeat, "repeat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Operator, slice, "slice")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Operator, crush, "crush")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Operator, ring, "ring")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllEight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
