// The live mixer alone on one thread: 8 decks of 5-minute tracks at 48 kHz
// with loops (held and released seamlessly), band ramps and kills, filter
// sweeps and one keltra effect per deck, mixed whole. Counters:
//   x_realtime    seconds of set rendered per second of wall time (aim: 10)
//   ms_per_block  wall time per 32768-frame block (aim: under 68 ms)
//   rss_growth_mb resident memory added while mixing, beyond the tracks
//                 (each length in a process of its own gives the fairest
//                 comparison: --benchmark_filter=/60, then /300);
//   rss_later_mb  what was added after the first block was delivered: the
//                 mixer's memory is set up by then (aim: 0 at any length).
//   checksum      sum of the delivered samples: a change meant only to make
//                 the mixer faster leaves it as it was.
// The decks share one track's samples (900 MB for eight would crowd the
// machine); each reads it at its own place and rate.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "keltra-dsp/src/ops.h"
#include "lang/mix/plan.h"
#include "lunvik/mixer/mixer.h"

namespace {

using namespace sorvani;

constexpr std::uint32_t kRate = 48000;
constexpr double kTempo = 174;
constexpr int kDecks = 8;

double resident_mb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * 4096.0 / (1024.0 * 1024.0);
}

std::vector<float> five_minute_track() {
  const std::size_t frames = 300 * kRate;
  std::vector<float> s(frames * 2);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = double(i) / kRate;
    const double kick = std::sin(2 * std::numbers::pi * 55 * t) * std::exp(-8 * std::fmod(t, 60.0 / kTempo));
    const double hat = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.1;
    const double lead = 0.2 * std::sin(2 * std::numbers::pi * 440 * t);
    s[2 * i] = float(0.3 * kick + hat + lead);
    s[2 * i + 1] = float(0.3 * kick - hat + lead);
  }
  return s;
}

// The eight operators that make sound (the others cannot run as a deck's
// effect), one a deck.
const char* kEffects[kDecks] = {"filter", "delay", "reverb", "flanger",
                                "repeat", "slice", "crush",  "ring"};

mix::PlanDeck bench_deck(int d, double seconds) {
  mix::PlanDeck deck;
  deck.id = "d" + std::to_string(d);
  deck.track = 0;
  deck.track_id = "t0";
  const double bar = 240.0 / kTempo * kRate;
  const double end = seconds * kRate;
  const double rate = 1.0 + 0.01 * (d - 4);  // synced a little up or down
  // Every 16 bars: 8 bars played, 4 bars holding a 1-bar loop, then the
  // release running on seamlessly from where the loop was.
  double pos = 1.5 * d;
  for (double at = 0; at < end; at += 16 * bar) {
    mix::Segment play{at, at + 8 * bar, pos, rate, std::nullopt, false};
    pos += 8 * bar / kRate * rate;
    mix::Segment hold{at + 8 * bar, at + 12 * bar, pos, rate,
                      mix::Loop{pos, bar / kRate * rate}, true};
    mix::Segment release{at + 12 * bar, at + 16 * bar, pos, rate, std::nullopt, true};
    pos += 4 * bar / kRate * rate;
    deck.segments.insert(deck.segments.end(), {play, hold, release});
  }
  std::size_t order = 0;
  for (double at = 0; at < end; at += 8 * bar) {
    const char* band = (int(at / bar) / 8) % 3 == 0 ? "low" : (int(at / bar) / 8) % 3 == 1 ? "mid" : "high";
    deck.controls.push_back({band, at, at + 4 * bar, 0, -std::numeric_limits<double>::infinity(), order++, 1});
    deck.controls.push_back({band, at + 4 * bar, at + 8 * bar, -std::numeric_limits<double>::infinity(), 0, order++, 1});
    deck.controls.push_back({"filter", at, at + 8 * bar, d % 2 ? -1.0 : 1.0, 0, order++, 1});
    deck.controls.push_back({"gain", at, at, -3.0 * (d % 3), -3.0 * (d % 3), order++, 1});
  }
  mix::DeckEffect effect;
  effect.label = kEffects[d];
  effect.stages.push_back(kdsp::initial_param_values(*kdsp::find_operator_spec(kEffects[d])));
  effect.from = 0;
  effect.to = end;
  deck.effects.push_back(effect);
  return deck;
}

void BM_LiveMixerEightDecks(benchmark::State& state) {
  const double seconds = double(state.range(0));
  static const std::vector<float> track = five_minute_track();
  const std::vector<mixer::TrackAudio> tracks{{track, kRate}};
  mix::MixPlan plan;
  plan.tempo = kTempo;
  plan.sample_rate = kRate;
  plan.bar_frames = 240.0 / kTempo * kRate;
  plan.length = seconds * kRate;
  for (int d = 0; d < kDecks; ++d) plan.decks.push_back(bench_deck(d, seconds));

  double rendered_seconds = 0, wall = 0, growth = 0, later = 0, checksum = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    const double before = resident_mb();
    double most = before, first_block = -1;
    std::size_t calls = 0;
    const auto began = std::chrono::steady_clock::now();
    const mixer::MixResult r = mixer::mix_timeline(plan, tracks, 0, plan.length, [&](std::span<const float> block) {
      for (float x : block) checksum += x;
      ++calls;
      const double now = resident_mb();
      if (first_block < 0) first_block = now;
      most = std::max(most, now);
    }).value();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    rendered_seconds += double(r.frames) / kRate;
    blocks += calls;
    growth = std::max(growth, most - before);
    later = std::max(later, most - first_block);
  }
  state.counters["x_realtime"] = rendered_seconds / wall;
  state.counters["ms_per_block"] = 1000.0 * wall / double(blocks);
  state.counters["rss_growth_mb"] = growth;
  state.counters["rss_later_mb"] = later;
  state.counters["checksum"] = checksum;
}

BENCHMARK(BM_LiveMixerEightDecks)->Arg(60)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
