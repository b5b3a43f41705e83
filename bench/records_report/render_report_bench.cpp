// Reading and writing a large render report: many bounces, each with the
// full set of measurement channels, many margins and notes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "records/render_report.h"

namespace sorvani {
namespace {

// Channel and unit, which large_report reads by index. Its loop runs to 12, so removing a row here
// without lowering that limit would read past the end.
constexpr const char* kChannels[][2] = {
    {"level.peak", "dBFS"},          {"level.rms", "dBFS"},
    {"level.crest", "dB"},           {"level.sounding", ""},
    {"spectrum.centroid", "Hz"},     {"spectrum.low_ratio", ""},
    {"stereo.correlation", ""},      {"loudness.integrated", "LUFS"},
    {"loudness.momentary_max", "LUFS"}, {"loudness.short_term_max", "LUFS"},
    {"loudness.range", "LU"},        {"loudness.true_peak", "dBTP"},
};

// Adds one bounce of twelve measurements, one margin and one note per step, so 2000 tracks give
// 24,000 measurements. Step 0 is the master bounce, so the track bounces start at t1.
RenderReport large_report(int tracks) {
  RenderReport report;
  report.revision = "r0042";
  // The quotes make the writer escape and the reader unescape, as do those in the notes below.
  report.session = "Night drive \"final\"";
  report.created_unix = 1765000000;
  report.elapsed_ms = 84211;
  report.sample_rate = 48000;
  report.frames = 48000ull * 60 * 4;
  for (int t = 0; t < tracks; ++t) {
    Bounce bounce;
    bounce.kind = t == 0 ? "master" : "track";
    bounce.id = t == 0 ? "master" : "t" + std::to_string(t);
    bounce.name = t == 0 ? "master" : "Track number " + std::to_string(t);
    bounce.file = "bounces/r0042/track-" + bounce.id + ".wav";
    for (int c = 0; c < 12; ++c) {
      // Uneven steps give values with many digits, for example -21.953689 at c = 2 and t = 3, so
      // that numbers take real work to format and parse.
      bounce.measurements.push_back(Measurement{
          kChannels[c][0], -23.456789 + 0.731 * c + 0.0137 * t, 0.01 * (c + 1), kChannels[c][1]});
    }
    report.bounces.push_back(std::move(bounce));
    Margin margin;
    margin.file = "programs/mix.keltra";
    margin.construct = "track" + std::to_string(t);
    margin.bound_to = "track:t" + std::to_string(t);
    margin.target = "peak";
    margin.channel = "level.peak";
    margin.relation = "<=";
    margin.bound = -1.0;
    margin.value = -3.0 + 0.001 * t;
    // Equals bound minus value, so these lines must change together. At t = 1999 the value is
    // -1.001 and the margin 0.001, still positive; from t = 2001 it would be negative.
    margin.margin = 2.0 - 0.001 * t;
    margin.floor = 0.1;
    margin.state = "inside";
    margin.line = 10 + t;
    report.margins.push_back(margin);
    report.notes.push_back("track t" + std::to_string(t) + " feeds bus \"gone\", sent to master");
  }
  return report;
}

void BM_WritePretty(benchmark::State& state) {
  RenderReport report = large_report(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_json_pretty(report);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WritePretty)->Arg(2000);

void BM_ReadBytes(benchmark::State& state) {
  // Written before the loop, so the timing covers reading alone.
  std::string text = write_json_pretty(large_report(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto report = read_json_bytes<RenderReport>(text);
    if (!report.ok()) state.SkipWithError(report.error().text().c_str());
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBytes)->Arg(2000);

void BM_WriteReplyList(benchmark::State& state) {
  // Eight copies of a 250-track report hold 2000 bounces in all, as many as the single report of
  // the other two benchmarks.
  std::vector<RenderReport> reports(8, large_report(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_json_reply(reports);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteReplyList)->Arg(250);

}  // namespace
}  // namespace sorvani

BENCHMARK_MAIN();
