// Reading and writing a large session.json: 200 tracks with long
// automation, clips and full insert chains. Bytes processed are the
// document's size, so the figures read as MB/s of session text.

#include <benchmark/benchmark.h>

#include <string>

#include "records/session.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Set when the header is found, so the parse yardstick at the end compiles where that library is
// installed and the rest builds without it.
#define HAVE_NLOHMANN 1
#endif

namespace sorvani {
namespace {

// Builds the same document on each call, since the values come from constants and loop counters.
// BM_SessionToValue relies on this when it counts bytes by the text of a separately built session.
Session large_session() {
  Session s;
  s.name = "large";
  s.sample_rate = 48000;
  s.tempo = 128.0;
  s.reference = Reference{"ref", "refs/ref.wav", 0, 48000 * 300, 2, 48000};
  for (int b = 0; b < 8; ++b) {
    Bus bus{"bus" + std::to_string(b), "Bus " + std::to_string(b), "#334455", {}};
    bus.strip.inserts = {{CompressorParams{.sidechain = {"t0", "t1"}}, false}, {ReverbParams{}, false}};
    s.buses.push_back(bus);
  }
  for (int t = 0; t < 200; ++t) {
    Track track;
    track.id = "t" + std::to_string(t);
    track.name = "Track " + std::to_string(t);
    track.file = "stems/track-" + std::to_string(t) + ".wav";
    track.role = "drums";
    track.colour = "#a0b0c0";
    track.frames = 48000ull * 300;
    track.channels = 2;
    // Must stay in step with the eight buses made above, so that each track names one that exists;
    // 200 tracks put 25 on each.
    track.bus = "bus" + std::to_string(t % 8);
    for (int c = 0; c < 16; ++c) {
      track.clips.push_back({static_cast<std::uint64_t>(c) * 96000, 0, 96000});
    }
    track.strip.gain_db = -0.1 * t;
    // Runs from -1.0 at t = 0 through 0.0 at t = 10 to 1.0 at t = 20, then repeats. The divisor is
    // a double because an integer division would drop the fraction.
    track.strip.pan = (t % 21 - 10) / 10.0;
    track.strip.inserts = {{EqParams{.mid_db = 1.5}, false},
                           {SaturateParams{}, true},
                           {DelayParams{}, false},
                           {LimiterParams{}, false}};
    for (int a = 0; a < 300; ++a) {
      std::uint64_t from = static_cast<std::uint64_t>(a) * 48000;
      // Takes the three kinds of lane in turn, each wrapped in LaneChange so that the arms of the
      // conditional share a type. The number a % 4 stays within the four inserts set above: a = 1,
      // 4, 7, 10 give 1, 0, 3, 2.
      LaneChange change = a % 3 == 0   ? LaneChange{GainLane{-0.37 * (a % 40)}}
                          : a % 3 == 1 ? LaneChange{InsertLane{static_cast<std::uint64_t>(a % 4)}}
                                       : LaneChange{MuteLane{}};
      // Each window fills half of its 48000-frame step, so windows do not overlap. The last runs
      // from 14,352,000 to 14,376,000, inside the track's 14,400,000 frames.
      track.strip.automation.push_back({from, from + 24000, change});
    }
    s.tracks.push_back(track);
  }
  for (int i = 0; i < 12; ++i) {
    s.sections.push_back({"s" + std::to_string(i), "Section", "drop",
                          static_cast<std::uint32_t>(i * 16), static_cast<std::uint32_t>(i * 16 + 16),
                          "stems"});
  }
  return s;
}

const std::string& pretty_text() {
  // Built on the first call and kept until the program ends, so callers can hold the reference.
  static const std::string text = write_json_pretty(large_session());
  return text;
}

void BM_ReadSessionText(benchmark::State& state) {
  const std::string& text = pretty_text();
  for (auto _ : state) {
    auto read = read_json_text<Session>(text);
    if (!read.ok()) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadSessionText)->Unit(benchmark::kMillisecond);

void BM_WriteSessionPretty(benchmark::State& state) {
  const Session session = large_session();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = write_json_pretty(session);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteSessionPretty)->Unit(benchmark::kMillisecond);

void BM_WriteSessionCompact(benchmark::State& state) {
  const Session session = large_session();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = write_json_compact(session);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteSessionCompact)->Unit(benchmark::kMillisecond);

void BM_SessionToValue(benchmark::State& state) {
  const Session session = large_session();
  for (auto _ : state) benchmark::DoNotOptimize(to_json_value(session));
  // No text is made here, so the pretty text's length serves as the size. It is asked for after
  // the loop, which keeps a first build of it out of the timing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pretty_text().size()));
}
BENCHMARK(BM_SessionToValue)->Unit(benchmark::kMillisecond);

#ifdef HAVE_NLOHMANN
// Yardstick only: a general-purpose parser building a DOM of the same text.
void BM_YardstickNlohmannParse(benchmark::State& state) {
  const std::string& text = pretty_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_YardstickNlohmannParse)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace sorvani

BENCHMARK_MAIN();
