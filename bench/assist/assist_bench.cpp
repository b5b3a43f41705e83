// The chat's studio context of a large project: 40 tracks on 8 buses with
// clips, inserts and sections, a tag graph, 20 renders (the newest read
// with its margins against a keltra program). Read from disk on every
// chat, as the route does. The streaming latency through the chat route is
// measured by tools/bench/assist_chat_latency.sh against the fake provider.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "assist/context.h"
#include "records/render_report.h"
#include "records/session.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani {
namespace {

Session context_session() {
  Session s;
  s.name = "large";
  s.sample_rate = 48000;
  s.tempo = 126.0;
  s.tail_seconds = 2.0;
  for (int b = 0; b < 8; ++b) {
    Bus bus{"bus" + std::to_string(b), "Bus " + std::to_string(b), "#334455", {}};
    bus.strip.inserts = {{CompressorParams{}, false}, {ReverbParams{}, true}};
    s.buses.push_back(bus);
  }
  for (int t = 0; t < 40; ++t) {
    Track track;
    track.id = "t" + std::to_string(t);
    track.name = "Track " + std::to_string(t);
    track.file = "stems/track-" + std::to_string(t) + ".wav";
    track.frames = 48000ull * 240;
    track.channels = 2;
    track.bus = "bus" + std::to_string(t % 8);
    for (int c = 0; c < 8; ++c) {
      track.clips.push_back({static_cast<std::uint64_t>(c) * 48000 * 30, 0, 48000 * 20});
    }
    track.strip.gain_db = -1.5;
    track.strip.inserts = {{EqParams{}, false}, {CompressorParams{}, t % 3 == 0}};
    s.tracks.push_back(track);
  }
  for (int i = 0; i < 12; ++i) {
    s.sections.push_back({"s" + std::to_string(i), "Part " + std::to_string(i), "drop",
                          static_cast<std::uint32_t>(i * 8), static_cast<std::uint32_t>(i * 8 + 8),
                          i % 4 == 3 ? "repeat" : "stems"});
  }
  return s;
}

std::string render_text(int revision, const Session& session) {
  char name[16];
  std::snprintf(name, sizeof name, "r%04d", revision);
  RenderReport report;
  report.revision = name;
  report.session = session.name;
  report.sample_rate = session.sample_rate;
  const std::vector<Measurement> measurements = {
      {"level.peak", -0.5, 0.01, "dBFS"},          {"level.rms", -14.0, 0.01, "dBFS"},
      {"level.crest", 13.5, 0.02, "dB"},           {"spectrum.centroid", 2100.0, 1.0, "Hz"},
      {"stereo.correlation", 0.6, 0.001, ""},      {"loudness.integrated", -9.8, 0.1, "LUFS"},
      {"loudness.true_peak", -0.3, 0.1, "dBTP"},   {"loudness.range", 6.0, 0.1, "LU"}};
  report.bounces.push_back({"master", "master", "master", std::string(name) + "/master.wav", measurements});
  for (const Bus& bus : session.buses) {
    report.bounces.push_back({"bus", bus.id, bus.name, std::string(name) + "/bus-" + bus.id + ".wav", measurements});
  }
  return write_json_pretty(report);
}

void BM_StudioContextOfALargeProject(benchmark::State& state) {
  sorvani::testing::TempFolder project;
  const Session session = context_session();
  for (int r = 1; r <= 20; ++r) {
    const std::string text = render_text(r, session);
    char folder[16];
    std::snprintf(folder, sizeof folder, "r%04d", r);
    sorvani::testing::write_text(project / "bounces" / folder / "render.json", text);
  }
  sorvani::testing::write_text(project / "keltra" / "master.klx",
                               "floor 0.1\nconstruct master {\n  target { integrated <= -9.0#0.1 "
                               "true_peak <= -1.0#0.7 }\n}\n");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string context = assist::build_studio_context("large", project.path(), session);
    bytes = context.size();
    benchmark::DoNotOptimize(context);
  }
  state.counters["context_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StudioContextOfALargeProject)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sorvani

BENCHMARK_MAIN();
