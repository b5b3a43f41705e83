// Speed of POST /api/app/set/chunk over a running studio: 8 bars of an
// 8-deck set at 48 kHz and 128 BPM (15 s of audio), every deck playing its
// own one-minute track. Three figures:
//   BM_FirstChunkAfterOpening  the set opened anew just before: its tracks
//                              decoded, then the span rendered;
//   BM_ChunkTracksDecoded      the tracks already decoded, a span not asked
//                              before: the render alone;
//   BM_CachedChunk             the same span asked again (aim: under 750 ms,
//                              1/20 of the 15 s it plays).
// Each uncached iteration asks for a span a quarter bar later than the last,
// so no chunk comes from the cache by accident.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lunvik/live/set_store.h"
#include "lunvik/set_tracks/track_edit.h"
#include "lunvik/set_tracks/track_file.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"

namespace {

using namespace sorvani;

constexpr int kDecks = 8;

// The set is the benchmark's premise: without it nothing is measured.
template <class R>
void require(const R& outcome, const char* what) {
  if (!outcome) throw std::runtime_error(std::string("set_chunk_bench: ") + what);
}

struct ChunkBenchSet {
  testing::TestStudio studio;
  int next_span = 0;

  live::SetStore& store() { return studio.state().subsystems.get<live::SetStore>(); }

  ChunkBenchSet() {
    require(store().create_blocking("bench"), "creating the set");
    require(store().change_blocking([](SetFile& set) {
      set.sample_rate = 48000;
      return Status{};
    }), "setting its rate");
    std::string mix = "tempo 128\n";
    std::string starts = "at bar 1 {";
    std::vector<std::string> ids;
    for (int d = 0; d < kDecks; ++d) {
      const std::string name = "deck" + std::to_string(d) + ".wav";
      const std::string path = (studio.home() / name).string();
      require(testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "60", "sine",
                    std::to_string(110 * (d + 1)), "gain", "-24"}), "making a track");
      auto read = set_tracks::read_track_file(path, ids, store().sets_folder() / "bench");
      require(read, "reading a track");
      ids.push_back(read->track.id);
      require(store().add_track_blocking(read->track, read->audio), "adding a track");
      set_tracks::EditTrack edit;
      edit.tempo = 128;
      edit.first_beat = 0;
      edit.markers = std::vector<Marker>{{"intro", "intro", "", 1, 0}};
      const std::string id = read->track.id;
      require(store().change_blocking([&](SetFile& set) { return set_tracks::edit_track(set, id, edit); }),
              "editing a track");
      const std::string deck(1, static_cast<char>('a' + d));
      mix += "deck " + deck + " = \"" + name + "\"\n";
      starts += " " + deck + ": start at " + deck + ".intro";
    }
    require(store().write_mix_blocking(mix + starts + " }\n"), "writing the program");
  }

  // A span of 8 bars not asked before.
  std::string fresh_span() {
    const double from = 1 + 0.25 * next_span++;
    return "[" + std::to_string(from) + ", " + std::to_string(from + 8) + "]";
  }

  // Empty when the chunk came back whole, else what went wrong. A first
  // chunk on a loaded machine takes longer than the raw client waits, so
  // the uncached ones go through curl (its start is a few milliseconds of
  // each figure); the cached one through the raw client.
  std::string chunk(const std::string& span, bool patient = true) {
    const auto reply =
        patient ? testing::curl(studio.url("/api/app/set/chunk"),
                                {"-X", "POST", "-H",
                                 "Authorization: Bearer " + std::string(testing::kStudioToken), "-H",
                                 "Content-Type: application/json", "--data-binary", span})
                : testing::call(studio.port(), "POST", "/api/app/set/chunk",
                                testing::json_headers(), span);
    if (reply.status == 200 && reply.body.size() == 44 + 4 * 720000) return {};
    return "the chunk failed: " + std::to_string(reply.status) + " " + reply.body.substr(0, 200);
  }
};

ChunkBenchSet& bench_set() {
  static ChunkBenchSet set;
  return set;
}

void BM_FirstChunkAfterOpening(benchmark::State& state) {
  ChunkBenchSet& set = bench_set();
  for (auto _ : state) {
    state.PauseTiming();
    require(set.store().open_blocking("bench"), "opening the set");  // nothing decoded yet
    const std::string span = set.fresh_span();
    state.ResumeTiming();
    const std::string failed = set.chunk(span);
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
  }
}
BENCHMARK(BM_FirstChunkAfterOpening)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_ChunkTracksDecoded(benchmark::State& state) {
  ChunkBenchSet& set = bench_set();
  set.chunk(set.fresh_span());  // decodes the tracks of the set now open
  for (auto _ : state) {
    state.PauseTiming();
    const std::string span = set.fresh_span();
    state.ResumeTiming();
    const std::string failed = set.chunk(span);
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ChunkTracksDecoded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_CachedChunk(benchmark::State& state) {
  ChunkBenchSet& set = bench_set();
  const std::string span = set.fresh_span();
  set.chunk(span);
  for (auto _ : state) {
    const std::string failed = set.chunk(span, false);
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
  }
}
BENCHMARK(BM_CachedChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
