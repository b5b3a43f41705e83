// Speed of the match: POST /api/app/match end to end over a 30-second range
// of the render benchmark's session (24 stereo tracks, each with an eq, a
// compressor and a saturation, on two buses, one with a reverb, a limiter
// on the master), and beside it the eq fit alone (its 405 scorings).

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../support/synthetic_stem.h"
#include "daw/audio/wav.h"
#include "daw/examples/propose.h"
#include "records/session.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"

namespace {

using namespace sorvani;
namespace stdfs = std::filesystem;

// Times the match request against a running test studio, and the eq fit alone on made-up band
// levels. BM_MatchRoute writes the stems, opens a session that points at them and uploads an
// example, all before its loop, because the match request names both the example and a bus of that
// session. Only the requests themselves are timed. BM_EqFit needs no files or server and also
// reports how many evaluations one fit took.
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kStems = 6;
constexpr std::size_t kTracks = 24;
constexpr double kStemSeconds = 40.0;


Session bench_session(const stdfs::path& stems) {
  Session session;
  session.name = "bench";
  session.sample_rate = kRate;
  session.tempo = 124.0;
  session.tail_seconds = 0.0;
  for (std::size_t i = 0; i < kTracks; ++i) {
    Track track;
    track.id = "t" + std::to_string(i);
    track.name = track.id;
    // 24 tracks share six files, four tracks to each. The names must match those BM_MatchRoute
    // writes.
    track.file = (stems / ("stem-" + std::to_string(i % kStems) + ".wav")).string();
    track.channels = 2;
    // 40 s at 48 kHz is 1,920,000 frames, the length the stems are written with.
    track.frames = static_cast<std::uint64_t>(kStemSeconds * kRate);
    // Tracks 0, 3, 6 and so on go to the reverb bus, eight in all, and the other 16 to "mix", the
    // bus the match targets. Both ids must exist in session.buses below.
    track.bus = i % 3 == 0 ? "verb" : "mix";
    // Pans rise in steps of 0.075 from -0.9 for the first track to 0.825 for the last.
    track.strip.pan = -0.9 + 1.8 * static_cast<double>(i) / kTracks;
    EqParams eq;
    eq.hp_hz = 40.0;
    eq.mid_db = -2.0;
    CompressorParams compressor;
    compressor.threshold_db = -20.0;
    track.strip.inserts = {Insert{eq}, Insert{compressor}, Insert{SaturateParams{}}};
    session.tracks.push_back(track);
  }
  Bus verb{"verb", "Reverb", "", Strip{}};
  verb.strip.inserts = {Insert{ReverbParams{}}};
  session.buses = {verb, Bus{"mix", "Mix", "", Strip{}}};
  session.master.inserts = {Insert{LimiterParams{}}};
  return session;
}

void BM_MatchRoute(benchmark::State& state) {
  // Declared before the studio and so destroyed after it: the stems' folder object outlives the
  // studio whose session refers to it.
  testing::TempFolder stems;
  for (std::size_t i = 0; i < kStems; ++i) {
    bench::write_synthetic_stem(stems / ("stem-" + std::to_string(i) + ".wav"), i, kStemSeconds, kRate);
  }
  testing::TestStudio studio;
  studio.open_directly("bench", bench_session(stems.path()));
  const stdfs::path example = stems / "example.wav";
  // Passes 9 where the stems pass 0 to 5, so the example is not made with the same argument as one
  // of them.
  bench::write_synthetic_stem(example, 9, 10.0, kRate);
  // The empty "Expect:" header stops curl from announcing the upload and waiting for a go-ahead
  // before it sends the body.
  const auto uploaded = testing::curl(
      studio.url("/api/app/examples?name=example.wav"),
      {"-X", "POST", "-H", "Expect:", "-H",
       "Authorization: Bearer " + std::string(testing::kStudioToken), "--data-binary",
       "@" + example.string()});
  if (uploaded.status != 200) {
    state.SkipWithError(("upload: " + uploaded.body).c_str());
    return;
  }
  // Seconds 5 to 35 of the session lie inside the 40 s stems, and 0 to 10 takes the whole example.
  const std::string body =
      R"({"example":"example","target":"bus:mix","from":5,"to":35,"start":0,"end":10})";
  for (auto _ : state) {
    // curl waits as long as the match takes; the test client gives up
    // after five quiet seconds.
    const auto reply = testing::curl(
        studio.url("/api/app/match"),
        {"-X", "POST", "-H", "Authorization: Bearer " + std::string(testing::kStudioToken), "-H",
         "Content-Type: application/json", "--data-binary", body});
    if (reply.status != 200) {
      state.SkipWithError(reply.body.c_str());
      break;
    }
  }
}
// A fixed count of three keeps the library from choosing its own number of these slow requests.
BENCHMARK(BM_MatchRoute)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

void BM_EqFit(benchmark::State& state) {
  std::vector<double> reference(examples::kBandCount), target(examples::kBandCount);
  for (std::size_t i = 0; i < examples::kBandCount; ++i) {
    // The reference swings 3 either side of -14, while the target starts at -8 and falls by 0.2 a
    // band, so the two differ in shape as well as in level.
    reference[i] = -14.0 + 3.0 * std::sin(0.4 * static_cast<double>(i));
    target[i] = -14.0 - 0.2 * static_cast<double>(i) + 6.0;
  }
  std::size_t evaluations = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows one fit's evaluations and not a running sum.
    evaluations = 0;
    benchmark::DoNotOptimize(examples::fit_eq(reference, target, kRate, &evaluations));
  }
  state.counters["evaluations"] = static_cast<double>(evaluations);
}
BENCHMARK(BM_EqFit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
BENCHMARK_MAIN();
