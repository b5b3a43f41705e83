// Checking a two-hour set of 40 analysed tracks with markers (one deck per
// track, mixed in one after another: synced starts, blocks at markers,
// EQ swaps, ramps, holds and releases, pads and keltra effects), and the
// parse alone; and a set text of a megabyte whose findings name decks and
// markers that are not there.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "keltra-dsp/src/ops.h"
#include "lang/mix/checker.h"
#include "lang/mix/program.h"

namespace {

using namespace sorvani;
using namespace sorvani::mix;

constexpr int kTracks = 40;
constexpr int kBarsBetweenTracks = 130;  // 40 × 130 bars at 174 BPM: two hours

std::string deck(int i) { return "d" + std::to_string(i); }
std::string file(int i) { return "Track" + std::to_string(i) + ".wav"; }

std::vector<MixTrack> set_tracks() {
  std::vector<MixTrack> tracks;
  for (int i = 0; i < kTracks; ++i) {
    Analysis a;
    a.tempo = 170 + i % 8;
    a.first_beat = 0.1 * (i % 5);
    a.seconds = 420;
    a.key.camelot = std::to_string(1 + i % 12) + "A";
    a.markers = {{"intro", "intro", "intro", 1, 33},    {"build1", "build", "build1", 33, 49},
                 {"drop1a", "drop", "drop1", 49, 65},   {"drop1b", "drop", "drop1", 65, 81},
                 {"break1", "break", "break1", 81, 113}, {"drop2", "drop", "drop2", 113, 145},
                 {"break2", "break", "break2", 145, 177}, {"outro", "outro", "outro", 177, 241}};
    tracks.push_back({"t" + std::to_string(i), "track " + std::to_string(i), file(i), std::move(a)});
  }
  return tracks;
}

std::string set_text() {
  std::string text = "set \"two hours\"\ntempo 174\n";
  for (int i = 0; i < kTracks; ++i) text += "deck " + deck(i) + " = \"" + file(i) + "\"\n";
  for (int i = 0; i < kTracks; ++i) {
    const std::string d = deck(i);
    const std::string bar = std::to_string(1 + i * kBarsBetweenTracks);
    text += "at bar " + bar + " {\n  " + d + ": start at " + d + ".intro, sync\n  " + d +
            ".low: -inf\n  " + d + ".gain: -6 dB to 0 dB over 16 bars\n}\n";
    if (i > 0) {
      const std::string p = deck(i - 1);
      text += "at " + d + ".build1 {\n  " + d + ".low: 0, swap with " + p + ".low at " + d + ".drop1\n  " + p +
              ".filter: 0 to -0.8 over 16 bars\n  " + p + ": pad lpf x 0.3 y 0.6 for 8 bars\n}\n";
      text += "at " + d + ".drop1.end { " + p + ": stop " + p + ": keltra off }\n";
    }
    text += "at " + d + ".break1 { " + d + ": hold " + d + ".break1 for 8 bars " + d + ": keltra \"fx.klx\" }\n";
    text += "at " + d + ".break1 + 16 bars { " + d + ": release " + d + ".mid: -3 to 0 over 8 bars }\n";
  }
  text += "at bar " + std::to_string(kTracks * kBarsBetweenTracks) + " { " + deck(kTracks - 1) + ": stop }\n";
  return text;
}

KeltraLoad load(std::string_view) {
  KeltraEffect effect;
  effect.stages.push_back(kdsp::initial_param_values(*kdsp::find_operator_spec("filter")));
  effect.changes.push_back({2, 0, 0, 2400});
  return effect;
}

void BM_CheckTwoHourSet(benchmark::State& state) {
  const std::vector<MixTrack> tracks = set_tracks();
  const std::string text = set_text();
  const KeltraLoader loader = load;
  const SetCheck first = check_set(text, tracks, 48000, loader);
  if (!first.report.accepted) {
    const Diagnostic& d = first.report.diagnostics.front();
    state.SkipWithError(("the benchmark set does not check: line " + std::to_string(d.line) + ": " + d.message).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(check_set(text, tracks, 48000, loader));
  state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
  state.counters["warnings"] = static_cast<double>(first.report.diagnostics.size());
}
BENCHMARK(BM_CheckTwoHourSet)->Unit(benchmark::kMillisecond);

void BM_ParseTwoHourSet(benchmark::State& state) {
  const std::string text = set_text();
  for (auto _ : state) benchmark::DoNotOptimize(parse_set(text));
}
BENCHMARK(BM_ParseTwoHourSet)->Unit(benchmark::kMillisecond);

// A set text near the largest a check reads: one deck started again at
// every bar, and every other line naming a deck or a marker there is not,
// whose remedies list the set's decks and the track's markers.
std::string restarts_text(std::size_t bytes) {
  std::string text = "tempo 174\n";
  for (int i = 0; i < 40; ++i) text += "deck " + deck(i) + " = \"" + file(i) + "\"\n";
  for (int bar = 1; text.size() < bytes; ++bar) {
    const std::string b = std::to_string(bar);
    text += bar % 2 ? "at bar " + b + " { d0: start at d0.intro }\n" : "at bar " + b + " { zz: stop d0: start at d0.gone }\n";
  }
  return text;
}

void BM_CheckLargeSetText(benchmark::State& state) {
  const std::vector<MixTrack> tracks = set_tracks();
  const std::string text = restarts_text(1000 * 1000);
  const KeltraLoader loader = load;
  std::size_t findings = 0;
  for (auto _ : state) {
    const SetCheck check = check_set(text, tracks, 48000, loader);
    findings = check.report.diagnostics.size();
    benchmark::DoNotOptimize(check);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_CheckLargeSetText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
