// POST /api/app/tags/resolve over a generated graph of 5,000 entities (the
// most ruvo takes): 1 bus, 24 sections, 199 tracks of 24 clips each. The
// graph is parsed at the first request and kept while graph.json stays as
// it is; each request resolves and writes the reply. The figures are the latencies over a loopback socket (p50, p95),
// beside the project's build time with this repository's own ruvo and the
// build's own share (everything but the ruvo run).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daw/project/documents.h"
#include "records/session.h"
#include "studio/tags/build.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/resolve.h"
#include "studio/tags/tags_state.h"
#include "support/http_client.h"
#include "support/source_paths.h"
#include "support/studio/test_studio.h"

namespace {

using namespace sorvani;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 199;
constexpr int kClipsPerTrack = 24;
constexpr int kSections = 24;
constexpr std::uint64_t kBar = 96000;  // 120 BPM at 48 kHz

Session generated_session() {
  static const char* kNames[] = {"Kick", "Snare", "Hats", "Bass", "Pad", "Lead", "Vox", "FX", "Perc", "Keys"};
  static const char* kBuses[] = {"drums", "drums", "drums", "bass", "music", "music", "vocals", "fx", "drums", "music"};
  static const char* kKinds[] = {"intro", "build", "drop", "break", "drop", "outro"};
  Session session;
  session.name = "bench";
  session.sample_rate = 48000;
  session.tempo = 120.0;
  Bus bus;  // one bus entity; the tracks name theirs all the same
  bus.id = "drums";
  bus.name = "Drums";
  session.buses.push_back(bus);
  for (int s = 0; s < kSections; ++s) {
    Section section;
    section.id = "s" + std::to_string(s);
    section.kind = kKinds[s % 6];
    section.name = std::string(1, static_cast<char>('A' + s % 26)) + " " + section.kind + " " +
                   std::to_string(s / 6 + 1);
    section.start_bar = static_cast<std::uint32_t>(s * 4);
    section.end_bar = static_cast<std::uint32_t>(s * 4 + 4);
    section.source = "stems";
    session.sections.push_back(section);
  }
  for (int t = 0; t < kTracks; ++t) {
    Track track;
    track.id = "t" + std::to_string(t);
    track.name = std::string(kNames[t % 10]) + " " + std::to_string(t / 10 + 1);
    track.file = "/stems/" + track.id + ".wav";
    track.role = kBuses[t % 10];
    track.colour = "#336699";
    track.frames = kBar * 4 * kClipsPerTrack;
    track.channels = 2;
    track.bus = kBuses[t % 10];
    for (int c = 0; c < kClipsPerTrack; ++c) {
      track.clips.push_back(Clip{kBar * 4 * static_cast<std::uint64_t>(c), kBar * 4 * static_cast<std::uint64_t>(c),
                                 kBar * 4});
    }
    session.tracks.push_back(track);
  }
  return session;
}

struct BuiltProject {
  std::unique_ptr<sorvani::testing::TestStudio> studio;
  double build_seconds = 0.0;
  double ruvo_seconds = 0.0;
  std::size_t entities = 0;
  std::string note;
};

BuiltProject& built_project() {
  static BuiltProject project = [] {
    BuiltProject p;
    p.studio = std::make_unique<sorvani::testing::TestStudio>();
    const Session session = generated_session();
    p.studio->open_directly("bench", session);
    const std::filesystem::path dir = p.studio->projects() / "bench";
    tags::BuildOptions options;
    options.places.own_folder = std::filesystem::path(sorvani::testing::binary_dir());
    p.studio->state().subsystems.get<tags::TagsState>().build = options;
    const Clock::time_point start = Clock::now();
    tags::BuiltGraph built = tags::build_tag_graph_timed(dir, session, Arrangement{}, options);
    (void)tags::save_tag_graph(dir, built.graph);
    p.build_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    p.ruvo_seconds = built.tool_seconds;
    p.entities = built.graph.entities.size();
    p.note = built.graph.note.value_or("");
    return p;
  }();
  return project;
}

void BM_TagsResolveRoute(benchmark::State& state) {
  BuiltProject& project = built_project();
  if (!project.note.empty()) {
    state.SkipWithError(("the build left a note: " + project.note).c_str());
    return;
  }
  const std::vector<std::string> bodies = {
      R"({"words":"the bass in the second drop","deposit":false})",
      R"({"words":"the hats at bar 30","deposit":false})",
      R"({"words":"bars 12-16","deposit":false})",
      R"({"words":"punchy kick 3","deposit":false})",
      R"({"words":"this","pointer":{"start":20.0,"end":28.0,"tracks":["t3","t13"]},"deposit":false})",
      R"({"words":"the last break","guess":["track:t40","section:s3"],"deposit":false})",
  };
  std::vector<std::string> requests;
  for (const std::string& body : bodies) {
    requests.push_back(sorvani::testing::http_request("POST", "/api/app/tags/resolve",
                                                      sorvani::testing::json_headers(), body));
  }
  std::vector<double> ms;
  std::size_t i = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const auto reply = sorvani::testing::http_exchange(project.studio->port(), requests[i++ % requests.size()]);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reply.status != 200) {
      state.SkipWithError(("the resolve route answered " + std::to_string(reply.status)).c_str());
      return;
    }
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["entities"] = static_cast<double>(project.entities);
  state.counters["build_s"] = project.build_seconds;
  state.counters["ruvo_s"] = project.ruvo_seconds;
  state.counters["own_s"] = project.build_seconds - project.ruvo_seconds;
}
BENCHMARK(BM_TagsResolveRoute)->Unit(benchmark::kMillisecond)->Iterations(300);

// Its parts alone: reading and parsing graph.json (what a request paid
// before the graph was kept, and what the first one after a build pays),
// and resolving over a graph in memory.
void BM_LoadTagGraph(benchmark::State& state) {
  BuiltProject& project = built_project();
  const std::filesystem::path file = tags::graph_file(project.studio->projects() / "bench");
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
  for (auto _ : state) {
    Result<Graph> graph = project::tag_graph_store().load(file);
    benchmark::DoNotOptimize(graph);
  }
}
BENCHMARK(BM_LoadTagGraph)->Unit(benchmark::kMillisecond);

void BM_ResolvePhrase(benchmark::State& state) {
  BuiltProject& project = built_project();
  const std::filesystem::path dir = project.studio->projects() / "bench";
  const std::optional<Graph> graph = tags::load_tag_graph(dir);
  const Session session = generated_session();
  const std::vector<std::string> phrases = {"the bass in the second drop", "the hats at bar 30",
                                            "bars 12-16", "punchy kick 3"};
  std::size_t i = 0;
  for (auto _ : state) {
    tags::Determination d =
        tags::resolve_phrase(*graph, session, phrases[i++ % phrases.size()], tags::Pointer{}, {});
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ResolvePhrase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
