// The tag graph's domain at the size the understanding tool accepts: about
// 5,000 entities (100 tracks of 48 clips, their buses and sections) with
// witnessed values. Times making the entities, reading graph.json, and
// reading it then resolving a phrase, as a resolve request does.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "records/session.h"
#include "studio/tags/entities.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/resolve.h"

namespace sorvani::tags {
namespace {

constexpr int kTracks = 100;
constexpr int kClipsPerTrack = 48;
constexpr std::uint64_t kBarFrames = 96000;  // tempo 120 at 48 kHz

Session bench_session() {
  Session session;
  session.tempo = 120.0;
  session.sample_rate = 48000;
  const char* kinds[] = {"intro", "build", "drop", "break", "drop", "outro"};
  for (int s = 0; s < 24; ++s) {
    session.sections.push_back(Section{"s" + std::to_string(s),
                                       "Section " + std::to_string(s / 2) + (s % 2 ? "b" : "a"),
                                       kinds[s % 6], static_cast<std::uint32_t>(s * 8),
                                       static_cast<std::uint32_t>(s * 8 + 8), "stems"});
  }
  const char* buses[] = {"drums", "bass", "music", "vox", "fx", "keys", "pads", "perc"};
  for (const char* bus : buses) session.buses.push_back(Bus{bus, bus, "", {}});
  for (int t = 0; t < kTracks; ++t) {
    Track track;
    track.id = "t" + std::to_string(t);
    track.name = (t % 3 ? "Hi-Hats " : "Bass Synth ") + std::to_string(t);
    track.role = buses[t % 8];
    track.bus = buses[t % 8];
    for (int c = 0; c < kClipsPerTrack; ++c) {
      track.clips.push_back(Clip{static_cast<std::uint64_t>(c) * 4 * kBarFrames, 0, 3 * kBarFrames});
    }
    session.tracks.push_back(track);
  }
  return session;
}

Graph bench_graph(const Session& session) {
  Graph graph;
  graph.entities = project_entities(session, Arrangement{});
  for (int v = 0; v < 200; ++v) {
    graph.values.push_back(TagValue{"v" + std::to_string(v), "timbre", "gritty" + std::to_string(v),
                                    {"Crunchy", "dirt" + std::to_string(v)}, 10});
  }
  for (std::size_t e = 0; e < graph.entities.size(); ++e) {
    graph.entities[e].values = {"v" + std::to_string(e % 200), "v" + std::to_string((e * 7) % 200)};
    if (e % 50 == 0) graph.entities[e].deposits = {"warm", "wide"};
  }
  graph.stats.entities = graph.entities.size();
  return graph;
}

class TagGraphProject {
 public:
  TagGraphProject() : session_(bench_session()) {
    folder_ = std::filesystem::temp_directory_path() /
              ("tag-graph-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    if (!save_tag_graph(folder_, bench_graph(session_)).ok()) std::abort();
  }
  ~TagGraphProject() { std::filesystem::remove_all(folder_); }
  const std::filesystem::path& folder() const { return folder_; }
  const Session& session() const { return session_; }

 private:
  Session session_;
  std::filesystem::path folder_;
};

TagGraphProject& bench_project() {
  static TagGraphProject project;
  return project;
}

void BM_ProjectEntities(benchmark::State& state) {
  const Session session = bench_session();
  for (auto _ : state) benchmark::DoNotOptimize(project_entities(session, Arrangement{}));
}
BENCHMARK(BM_ProjectEntities)->Unit(benchmark::kMillisecond);

void BM_LoadGraph(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_tag_graph(bench_project().folder()));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(
                              graph_file(bench_project().folder()))));
}
BENCHMARK(BM_LoadGraph)->Unit(benchmark::kMillisecond);

// Read graph.json and resolve, as each resolve request does.
void BM_LoadAndResolve(benchmark::State& state, const char* phrase, bool pointed) {
  Pointer pointer;
  if (pointed) {
    pointer.start = 64.0;
    pointer.end = 128.0;
  }
  for (auto _ : state) {
    const auto graph = load_tag_graph(bench_project().folder());
    benchmark::DoNotOptimize(resolve_phrase(*graph, bench_project().session(), phrase, pointer, {}));
  }
}
BENCHMARK_CAPTURE(BM_LoadAndResolve, second_drop, "the bass in the second drop", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndResolve, hats_pointed, "the hats", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndResolve, bars, "bars 33-48", false)->Unit(benchmark::kMillisecond);

void BM_ResolveOnly(benchmark::State& state) {
  const auto graph = load_tag_graph(bench_project().folder());
  Pointer pointer;
  pointer.start = 64.0;
  pointer.end = 128.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(resolve_phrase(*graph, bench_project().session(), "the hats", pointer, {}));
  }
}
BENCHMARK(BM_ResolveOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sorvani::tags

BENCHMARK_MAIN();
