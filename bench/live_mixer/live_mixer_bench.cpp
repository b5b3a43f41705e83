// The live mixer on one thread: 8 decks at 48 kHz, each playing a track of
// its own, with loops (held and released seamlessly), band ramps and
// kills, filter sweeps and one keltra effect per deck, mixed whole. The
// tracks are float cache files mapped as the studio maps a set's tracks,
// so the decks read eight streams of samples, not one shared one. Run it
// on one core of the CPU list it is given (`taskset -c N`). Counters:
//   x_realtime    seconds of set rendered per second of wall time (aim: 10)
//   x_realtime_cpu  the same per second of the mixing thread's CPU time:
//                 what a core would give were it the mixer's alone
//   ms_per_block  wall time per 32768-frame block (aim: under 68 ms)
//   anon_growth_mb  anonymous resident memory (RssAnon) added while mixing:
//                 the mixer's own, never the tracks' (each length in a
//                 process of its own gives the fairest comparison:
//                 --benchmark_filter=/60, then /300);
//   anon_later_mb what was added after the first block was delivered: the
//                 mixer's memory is set up by then (aim: 0 at any length).
//   file_mb       mapped track pages resident at the end (RssFile), which
//                 the system gives back under pressure.
//   checksum      sum of the delivered samples: a change meant only to make
//                 the mixer faster leaves it as it was.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "daw/audio/cached_audio.h"
#include "keltra-dsp/src/ops.h"
#include "lang/mix/plan.h"
#include "lunvik/mixer/mixer.h"

namespace {

using namespace sorvani;

constexpr std::uint32_t kRate = 48000;
constexpr double kTempo = 174;
constexpr int kDecks = 8;

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// A line of /proc/self/status ("RssAnon:", "RssFile:") in MB.
double status_mb(const char* field) {
  double kb = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, field, n) == 0) kb = std::strtod(line + n, nullptr);
    }
    std::fclose(f);
  }
  return kb / 1024.0;
}

// Track d: a kick, noise hats and a lead, each track with its own pitch,
// noise and level, written as a cache file in `folder` and mapped.
std::shared_ptr<const audio::CachedAudio> deck_track(int d, double seconds, const std::filesystem::path& folder) {
  auto writer = audio::CachedAudioWriter::create(folder).value();
  const std::size_t frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> left(4096), right(4096);
  std::uint32_t noise = 1 + 7919u * static_cast<std::uint32_t>(d);
  const double lead_hz = 220.0 * std::pow(2.0, d / 12.0);
  for (std::size_t at = 0; at < frames; at += left.size()) {
    const std::size_t n = std::min(left.size(), frames - at);
    for (std::size_t k = 0; k < n; ++k) {
      noise = noise * 1664525u + 1013904223u;
      const double t = double(at + k) / kRate;
      const double kick = std::sin(2 * std::numbers::pi * 55 * t) * std::exp(-8 * std::fmod(t, 60.0 / kTempo));
      const double hat = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.1;
      const double lead = 0.2 * std::sin(2 * std::numbers::pi * lead_hz * t);
      left[k] = float(0.3 * kick + hat + lead);
      right[k] = float(0.3 * kick - hat + lead);
    }
    (void)writer.append({left.data(), n}, {right.data(), n});
  }
  return writer.finish(folder / ("t" + std::to_string(d) + ".f32"), kRate, 2, {}).value();
}

// The eight operators that make sound (the others cannot run as a deck's
// effect), one a deck.
const char* kEffects[kDecks] = {"filter", "delay", "reverb", "flanger",
                                "repeat", "slice", "crush",  "ring"};

mix::PlanDeck bench_deck(int d, double seconds) {
  mix::PlanDeck deck;
  deck.id = "d" + std::to_string(d);
  deck.track = static_cast<std::size_t>(d);
  deck.track_id = "t" + std::to_string(d);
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
  char pattern[] = "/tmp/live-mixer-bench-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  std::vector<std::shared_ptr<const audio::CachedAudio>> held;
  std::vector<mixer::TrackAudio> tracks;
  // Long enough for the fastest deck to play to the set's end.
  for (int d = 0; d < kDecks; ++d) {
    held.push_back(deck_track(d, seconds * 1.05 + 8, folder));
    tracks.push_back({{}, kRate, held.back().get()});
  }
  mix::MixPlan plan;
  plan.tempo = kTempo;
  plan.sample_rate = kRate;
  plan.bar_frames = 240.0 / kTempo * kRate;
  plan.length = seconds * kRate;
  for (int d = 0; d < kDecks; ++d) plan.decks.push_back(bench_deck(d, seconds));

  double rendered_seconds = 0, wall = 0, cpu = 0, growth = 0, later = 0, checksum = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    const double before = status_mb("RssAnon:");
    double most = before, first_block = -1;
    std::size_t calls = 0;
    const auto began = std::chrono::steady_clock::now();
    const double cpu_began = thread_cpu_seconds();
    const mixer::MixResult r = mixer::mix_timeline(plan, tracks, 0, plan.length, [&](std::span<const float> block) {
      for (float x : block) checksum += x;
      ++calls;
      const double now = status_mb("RssAnon:");
      if (first_block < 0) first_block = now;
      most = std::max(most, now);
    }).value();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cpu += thread_cpu_seconds() - cpu_began;
    rendered_seconds += double(r.frames) / kRate;
    blocks += calls;
    growth = std::max(growth, most - before);
    later = std::max(later, most - first_block);
  }
  state.counters["x_realtime"] = rendered_seconds / wall;
  state.counters["x_realtime_cpu"] = rendered_seconds / cpu;
  state.counters["ms_per_block"] = 1000.0 * wall / double(blocks);
  state.counters["anon_growth_mb"] = growth;
  state.counters["anon_later_mb"] = later;
  state.counters["file_mb"] = status_mb("RssFile:");
  state.counters["checksum"] = checksum;
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_LiveMixerEightDecks)->Arg(60)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
