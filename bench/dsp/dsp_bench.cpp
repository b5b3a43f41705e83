// Each insert processor over 10 s of stereo 48 kHz noise in 512-frame
// blocks. The "x_realtime" counter is how many times faster than real time
// the processor runs.

#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <vector>

#include "daw/dsp/dynamics.h"
#include "daw/dsp/processor.h"

namespace {

// Passes the same ten seconds of seeded stereo noise through one processor at a time. Each
// benchmark wraps its processor in a callback, and run() feeds it block by block. The callback
// works in place, so run() restores the clean signal before each pass with the clock paused.
// Processors are built before run() starts, so their internal state carries over from one
// iteration to the next.
constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 10;
constexpr std::size_t kFrames = static_cast<std::size_t>(kSeconds * kRate);
constexpr std::size_t kBlock = 512;

struct Signal {
  std::vector<float> left;
  std::vector<float> right;
};

const Signal& music_like_noise() {
  static const Signal signal = [] {
    std::mt19937 engine(1);
    // A deviation of 0.2 puts the level near -14 dB relative to full scale. Left and right take
    // alternate draws, so they are independent.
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

template <typename Process>
void run(benchmark::State& state, Process process) {
  // Kept outside the loop so that later copies reuse the storage of the first.
  Signal work;
  for (auto _ : state) {
    state.PauseTiming();
    work = music_like_noise();
    state.ResumeTiming();
    for (std::size_t at = 0; at < kFrames; at += kBlock) {
      // 480,000 frames make 937 full blocks and a last one of 256, which this minimum keeps inside
      // the buffer.
      const std::size_t n = std::min(kBlock, kFrames - at);
      process(std::span(work.left).subspan(at, n), std::span(work.right).subspan(at, n));
    }
    // Together these two calls make the compiler treat the processed samples as used, so it cannot
    // drop the writes.
    benchmark::DoNotOptimize(work.left.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void insert(benchmark::State& state, sorvani::Effect effect) {
  auto processor = sorvani::dsp::build_insert_processor(effect, kRate, 120);
  run(state, [&](std::span<float> l, std::span<float> r) { processor->process(l, r); });
}

void keyed_compressor(benchmark::State& state) {
  auto processor = sorvani::dsp::build_insert_processor(sorvani::CompressorParams{}, kRate, 120);
  // The key is read from the shared clean signal, not from the working copy that is being
  // overwritten.
  const Signal& key = music_like_noise();
  std::size_t at = 0;
  run(state, [&](std::span<float> l, std::span<float> r) {
    processor->process_keyed(l, r, std::span(key.left).subspan(at, l.size()),
                             std::span(key.right).subspan(at, l.size()));
    // Keeps the key in step with the block being processed. After the last block `at` reaches
    // 480,000 and wraps to 0, so the next pass starts aligned again.
    at = (at + l.size()) % kFrames;
  });
}

void master_limiter(benchmark::State& state) {
  // The live mixer's use: chunks of at most 128 frames.
  sorvani::dsp::LimiterState limiter = sorvani::dsp::master_limiter_state(kRate);
  run(state, [&](std::span<float> l, std::span<float> r) {
    // A 512-frame block becomes four chunks and the final 256-frame block two. The limiter's state
    // lives outside the callback and runs on across chunks.
    for (std::size_t at = 0; at < l.size(); at += 128) {
      const std::size_t n = std::min<std::size_t>(128, l.size() - at);
      sorvani::dsp::limiter_process(limiter, l.subspan(at, n), r.subspan(at, n));
    }
  });
}

using namespace sorvani;
// The second argument only labels the case in the results, as in "insert/eq_five_sections"; what
// follows is passed to insert() as its effect.
BENCHMARK_CAPTURE(insert, eq_five_sections,
                  Effect{EqParams{.hp_hz = 30, .low_db = 3, .mid_db = -4, .high_db = 2,
                                  .lp_hz = 16000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(insert, compressor, Effect{CompressorParams{}})->Unit(benchmark::kMillisecond);
BENCHMARK(keyed_compressor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(insert, saturate, Effect{SaturateParams{}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(insert, delay, Effect{DelayParams{}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(insert, reverb, Effect{ReverbParams{}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(insert, width_mono_below, Effect{WidthParams{.width = 1.3, .mono_below_hz = 120}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(insert, limiter, Effect{LimiterParams{}})->Unit(benchmark::kMillisecond);
BENCHMARK(master_limiter)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(insert, clip, Effect{ClipParams{}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
