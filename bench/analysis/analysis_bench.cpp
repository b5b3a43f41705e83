// Track analysis speed on a six-minute stereo 48 kHz synthetic track made in
// memory (kick, bass, chords and hats with a quiet intro and a break),
// reported as multiples of real time ("x_realtime").

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "integrations/analysis/key.h"
#include "integrations/analysis/track_analysis.h"

namespace sorvani {
namespace {

// Times the whole track analysis and three of its stages over one shared synthetic signal. track()
// builds the signal on its first call and keeps it for the life of the program, so the synthesis
// falls outside each timed region. The stage benchmarks prepare their inputs first (the mono
// mixdown, and for the beat grid the onset envelope) and hand only the stage itself to
// run_realtime, which keeps the clock and sets the counter.
constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 360.0;
constexpr double kBpm = 126.0;

std::vector<float> synthetic_track() {
  // 360 s at 48000 gives 17,280,000 frames, so the interleaved buffer holds 34,560,000 floats,
  // about 138 MB.
  const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate);
  const double beat = 60.0 / kBpm;
  const double chord_hz[4][3] = {{220.0, 261.63, 329.63},
                                 {174.61, 220.0, 261.63},
                                 {196.0, 246.94, 293.66},
                                 {164.81, 207.65, 246.94}};
  std::vector<float> samples(2 * frames);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double in_beat = std::fmod(t, beat);
    // A beat lasts 60 / 126 = 0.476 s and a bar 1.905 s, so the track has 189 bars. The intro ends
    // near 30.5 s and the break runs from about 182.9 s to 213.3 s.
    const auto bar = static_cast<std::size_t>(t / (4 * beat));
    const bool intro = bar < 16;
    const bool breakdown = bar >= 96 && bar < 112;
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed repeats the same noise on each
    // run. The shift drops the low bits, the least random ones in such a generator, and leaves 24
    // bits to scale into -1 up to just under 1.
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / (1 << 24) * 2.0 - 1.0;
    double v = 0.0;
    // The second phase term is the integral of 40 * exp(-20t), so the pitch falls smoothly from 85
    // Hz towards 45 Hz within each beat.
    if (!intro && !breakdown)
      v += 0.6 * std::exp(-in_beat * 18.0) *
           std::sin(2 * std::numbers::pi * (45.0 * in_beat + 40.0 * (1 - std::exp(-in_beat * 20)) / 20));
    if (!intro) v += 0.15 * std::sin(2 * std::numbers::pi * 55.0 * t);
    for (const double hz : chord_hz[bar % 4]) v += 0.05 * std::sin(2 * std::numbers::pi * hz * t);
    // Adding half a beat before the fmod starts each noise burst midway between two kicks.
    v += 0.05 * white * std::exp(-std::fmod(t + beat / 2, beat) * 60.0);
    samples[2 * i] = static_cast<float>(v);
    samples[2 * i + 1] = static_cast<float>(v * 0.9);
  }
  return samples;
}

const std::vector<float>& track() {
  static const std::vector<float> samples = synthetic_track();
  return samples;
}

// Runs `work` once per iteration and reports how many times faster than
// real time the six-minute track goes through it.
template <class Work>
void run_realtime(benchmark::State& state, Work&& work) {
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Ten iterations in 20 s give 360 * 10 / 20 = 180.
  state.counters["x_realtime"] =
      elapsed > 0.0 ? kSeconds * static_cast<double>(state.iterations()) / elapsed : 0.0;
}

void BM_AnalyseSixMinuteTrack(benchmark::State& state) {
  const std::vector<float>& samples = track();
  run_realtime(state, [&] { benchmark::DoNotOptimize(analysis::analyse_set_track(samples, kRate)); });
}

void BM_OnsetEnvelope(benchmark::State& state) {
  const std::vector<float> mono = analysis::mono_mixdown(track());
  run_realtime(state, [&] { benchmark::DoNotOptimize(analysis::onset_envelope(mono)); });
}

void BM_BeatGrid(benchmark::State& state) {
  const std::vector<double> onset = analysis::onset_envelope(analysis::mono_mixdown(track()));
  // The floating divisor keeps the fraction: 48000 / 512.0 is 93.75, where an integer 512 would
  // give 93.
  run_realtime(state, [&] { benchmark::DoNotOptimize(analysis::find_beat_grid(onset, kRate / 512.0)); });
}

void BM_Key(benchmark::State& state) {
  const std::vector<float> mono = analysis::mono_mixdown(track());
  run_realtime(state, [&] { benchmark::DoNotOptimize(analysis::find_key(mono, kRate)); });
}

BENCHMARK(BM_AnalyseSixMinuteTrack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnsetEnvelope)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BeatGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Key)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sorvani

BENCHMARK_MAIN();
