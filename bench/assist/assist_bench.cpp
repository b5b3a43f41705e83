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
#include "app/startup/project.h"
#include "daw/project/session_store.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani {
namespace {

// session.json of the project, written as the studio saves it.
std::string context_session_text() {
  std::string buses;
  // The comma goes in front of each entry but the first, which leaves no trailing comma to make
  // the JSON invalid. The loops for clips, tracks and sections do the same.
  for (int b = 0; b < 8; ++b) {
    if (b > 0) buses += ",";
    buses += "{\"id\":\"bus" + std::to_string(b) + "\",\"name\":\"Bus\",\"colour\":\"#334455\","
             "\"gain_db\":0.0,\"pan\":0.0,\"mute\":false,\"solo\":false,"
             "\"inserts\":[{\"type\":\"compressor\"},{\"type\":\"reverb\",\"bypass\":true}]}";
  }
  std::string tracks;
  for (int t = 0; t < 40; ++t) {
    std::string clips;
    for (int c = 0; c < 8; ++c) {
      if (c > 0) clips += ",";
      // Clips start every 30 s and last 20 s at 48 kHz, leaving 10 s gaps. The last one starts at
      // 10,080,000 and ends at 11,040,000, inside the track's 11,520,000 frames.
      clips += "{\"start\":" + std::to_string(c * 48000 * 30) + ",\"source\":0,\"length\":960000}";
    }
    if (t > 0) tracks += ",";
    // t % 8 spreads the 40 tracks evenly, five to a bus, and the names it forms must match the bus
    // ids written above. Every third track, starting with t0, has its compressor bypassed.
    tracks += "{\"id\":\"t" + std::to_string(t) + "\",\"name\":\"Track\",\"file\":\"stems/t" +
              std::to_string(t) + ".wav\",\"role\":\"\",\"colour\":\"#a0b0c0\",\"offset\":0,"
              "\"frames\":11520000,\"channels\":2,\"bus\":\"bus" + std::to_string(t % 8) +
              "\",\"clips\":[" + clips + "],\"gain_db\":-1.5,\"pan\":0.0,\"mute\":false,"
              "\"solo\":false,\"inserts\":[{\"type\":\"eq\"},{\"type\":\"compressor\",\"bypass\":" +
              (t % 3 == 0 ? "true" : "false") + "}]}";
  }
  std::string sections;
  for (int i = 0; i < 12; ++i) {
    if (i > 0) sections += ",";
    // Sections join end to end: s0 covers bars 0 to 8 and s11 covers 88 to 96. Sections 3, 7 and
    // 11 are marked "repeat", the others "stems".
    sections += "{\"id\":\"s" + std::to_string(i) + "\",\"name\":\"Part\",\"kind\":\"drop\","
                "\"start_bar\":" + std::to_string(i * 8) + ",\"end_bar\":" + std::to_string(i * 8 + 8) +
                ",\"source\":\"" + (i % 4 == 3 ? "repeat" : "stems") + "\"}";
  }
  return "{\"name\":\"large\",\"sample_rate\":48000,\"tempo\":126.0,\"tracks\":[" + tracks +
         "],\"buses\":[" + buses +
         "],\"master\":{\"gain_db\":0.0,\"pan\":0.0,\"mute\":false,\"solo\":false,\"inserts\":[]},"
         "\"tail_seconds\":2.0,\"sections\":[" + sections + "]}";
}

// Builds the report of one render with nine bounces, the master and eight buses. They share one
// list of measurements, so two renders differ only in the revision name and the file paths made
// from it.
std::string render_text(int revision) {
  // Sixteen bytes hold the name for any 32-bit int: the longest, "r-2147483648", takes 13 with its
  // terminator.
  char name[16];
  std::snprintf(name, sizeof name, "r%04d", revision);
  RenderReport report;
  report.revision = name;
  report.session = "large";
  report.sample_rate = 48000;
  const std::vector<Measurement> measurements = {
      {"level.peak", -0.5, 0.01, "dBFS"},          {"level.rms", -14.0, 0.01, "dBFS"},
      {"level.crest", 13.5, 0.02, "dB"},           {"spectrum.centroid", 2100.0, 1.0, "Hz"},
      {"stereo.correlation", 0.6, 0.001, ""},      {"loudness.integrated", -9.8, 0.1, "LUFS"},
      {"loudness.true_peak", -0.3, 0.1, "dBTP"},   {"loudness.range", 6.0, 0.1, "LU"}};
  report.bounces.push_back({"master", "master", "master", std::string(name) + "/master.wav", measurements});
  for (int b = 0; b < 8; ++b) {
    const std::string id = "bus" + std::to_string(b);
    report.bounces.push_back({"bus", id, "Bus", std::string(name) + "/bus-" + id + ".wav", measurements});
  }
  return write_json_pretty(report);
}

void BM_StudioContextOfALargeProject(benchmark::State& state) {
  sorvani::testing::TempFolder folder;
  const std::filesystem::path project = folder / "large";
  sorvani::testing::write_text(project / "session.json", context_session_text());
  for (int r = 1; r <= 20; ++r) {
    const std::string text = render_text(r);
    // This array hides the TempFolder of the same name, which is why the paths in the loop build
    // on `project`. The format must stay the same as in render_text, so that the folder name
    // equals the revision recorded inside the report.
    char folder[16];
    std::snprintf(folder, sizeof folder, "r%04d", r);
    sorvani::testing::write_text(project / "bounces" / folder / "render.json", text);
  }
  // Set against the measurements in render_text, one target holds and one does not: integrated is
  // -9.8, below -9.0, while true_peak is -0.3, above -1.0.
  sorvani::testing::write_text(project / "keltra" / "master.klx",
                               "floor 0.1\nconstruct master {\n  target { integrated <= -9.0#0.1 "
                               "true_peak <= -1.0#0.7 }\n}\n");
  // The project is loaded once, outside the timed loop. A failure here marks the benchmark as
  // skipped with the error's text and returns before the loop starts.
  Result<project::Project> opened = app::load_project(project);
  if (!opened) {
    state.SkipWithError(opened.error().one_line().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Only this call and taking the result's size are measured. It gets the project's folder as
    // well as the loaded session, since the renders and the keltra program lie on disk.
    std::string context = assist::build_studio_context(opened->name, opened->dir, *opened->session);
    bytes = context.size();
    benchmark::DoNotOptimize(context);
  }
  // Shows the size of the last context built, so a change in time can be set beside a change in
  // the amount of text.
  state.counters["context_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StudioContextOfALargeProject)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sorvani

BENCHMARK_MAIN();
