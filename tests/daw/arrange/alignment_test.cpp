// Lining repeats up with the record on decimated signals made to order:
// one stem whose every bar differs, and records that replay its bars from
// a source or an edge of our choosing.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "daw/arrange/alignment.h"
#include "records/session.h"

namespace sorvani::arrange {
namespace {

constexpr std::int64_t kBlocks = 64;  // a bar, in decimated blocks
constexpr double kBarFrames = 16.0 * kBlocks;
constexpr std::uint64_t kBars = 12;

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> out(n);
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  return out;
}

// One stem over kBars bars, silent but in bars [loud_from, loud_to); the
// record is the stem, except that blocks [from, to) play it `shift` blocks
// earlier.
struct Song {
  std::vector<float> stem;
  std::vector<float> record;
  std::vector<Track> tracks = {Track{}};
  std::vector<Signal> signals;
  std::vector<BarFlags> sounding = {BarFlags(kBars, 1)};
  std::vector<std::vector<Clip>> clips = {{}};
  std::vector<std::vector<std::uint32_t>> bar_stems = std::vector<std::vector<std::uint32_t>>(kBars);

  Song(std::int64_t from, std::int64_t to, std::int64_t shift, std::uint64_t loud_from = 0,
       std::uint64_t loud_to = kBars)
      : stem(noise(kBars * kBlocks, 7)) {
    for (std::size_t k = 0; k < stem.size(); ++k) {
      if (k < loud_from * kBlocks || k >= loud_to * kBlocks) stem[k] = 0.0f;
    }
    record = stem;
    for (std::int64_t k = from; k < to; ++k) record[k] = stem[k - shift];
    signals = {stem};
  }

  StemTables tables() {
    return StemTables{.bar_frames = kBarFrames,
                      .stem_bars = kBars,
                      .song_bars = kBars,
                      .tracks = tracks,
                      .signals = signals,
                      .record = record,
                      .record_end = kBars * 16 * kBlocks,
                      .sounding = sounding,
                      .audible = {},
                      .record_file = {},
                      .record_offset = 0,
                      .clips = &clips,
                      .bar_stems = &bar_stems,
                      .stem_mix = stem,
                      .diverging = {}};
  }
};

TEST(RepeatAlignment, TheSourceIsTheNeighbourThatFitsBest) {
  struct Case {
    const char* what;
    std::uint64_t loud_from, loud_to;  // the stem's sounding bars
    bool replayed;                     // record bars 6-9 replay stem bars 2-5
    std::uint64_t record, source, length, expected;
  };
  // The record's other bars are the stem's own.
  for (const Case c : {Case{"one bar early", 2, 6, true, 6, 1, 4, 2},
                       Case{"one bar late", 2, 6, true, 6, 3, 4, 2},
                       Case{"on the bar", 2, 6, true, 6, 2, 4, 2},
                       Case{"no bar before bar 0", 2, 6, true, 6, 0, 1, 0},
                       Case{"no source at the stems' last bar", 2, 6, true, 6, 7, 4, 7},
                       Case{"the record bar itself is no source", 9, 10, false, 9, 8, 1, 8}}) {
    SCOPED_TRACE(c.what);
    const std::int64_t from = c.replayed ? 6 * kBlocks : 0, to = c.replayed ? 10 * kBlocks : 0;
    Song song(from, to, 4 * kBlocks, c.loud_from, c.loud_to);
    const StemTables t = song.tables();
    EXPECT_EQ(best_neighbour_source(RepeatRun{c.record, c.source, c.length}, t).source, c.expected);
  }
}

TEST(RepeatAlignment, AnEdgeFollowsTheRecordOffTheBarLine) {
  struct Case {
    std::int64_t from, to;  // blocks the record replays stem bars 2-5 at
    std::uint64_t start, end;
  };
  const std::int64_t bar6 = 6 * kBlocks, bar10 = 10 * kBlocks;
  for (const Case c : {Case{bar6, bar10, 6 * 1024, 10 * 1024},
                       Case{bar6 + 10, bar10 + 10, 16 * (bar6 + 10), 16 * (bar10 + 10)},
                       Case{bar6 - 20, bar10 - 5, 16 * (bar6 - 20), 16 * (bar10 - 5)},
                       // More than half a bar off the lines, either way.
                       Case{bar6 - 45, bar10 + 40, 16 * (bar6 - 45), 16 * (bar10 + 40)}}) {
    SCOPED_TRACE(testing::Message() << "replayed at blocks " << c.from << "-" << c.to);
    Song song(c.from, c.to, 4 * kBlocks);
    const StemTables t = song.tables();
    const RepeatRun run{6, 2, 4};
    const std::vector<std::vector<std::size_t>> placed = {{0}};
    const std::vector<RunEdges> edges = repeat_edges(std::span(&run, 1), placed, t);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].start, c.start);
    EXPECT_EQ(edges[0].end, c.end);
  }
}

}  // namespace
}  // namespace sorvani::arrange
