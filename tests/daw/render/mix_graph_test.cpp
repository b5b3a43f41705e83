// The one audio graph: a processor that lags (standing for a plugin that
// reports latency) anywhere in the graph is compensated, so the master is
// the same, bit for bit, as without it, only later by the latency the
// graph reports.

#include "daw/render/mix_graph.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../dsp/signals.h"
#include "render_fixture.h"
#include "support/temp_folder.h"

namespace sorvani::render::test {
namespace {

using testing::TempFolder;

Insert insert(Effect effect) { return Insert{std::move(effect), false}; }

Session lagging_session(const TempFolder& dir) {
  const auto tone = make_stem(dir, "tone", 1.5, 2, {"sine", "300-900", "vol", "0.4"});
  const auto noise = make_stem(dir, "noise", 1.2, 1, {"pinknoise", "vol", "0.3"});
  const auto buzz = make_stem(dir, "buzz", 1.0, 2, {"square", "110", "vol", "0.2"});
  Session session = empty_session();
  session.tail_seconds = 0.3;
  Track a = stem_track("tone", tone, 0, "x");
  a.strip.inserts = {insert(EqParams{.low_db = 4})};
  a.strip.automation.push_back(Automation{20000, 40000, GainLane{-12.0}});
  Track b = stem_track("noise", noise, 9000, "y");
  b.strip.inserts = {insert(CompressorParams{.threshold_db = -30})};
  Track c = stem_track("buzz", buzz, 30000, "y");
  Track d = stem_track("direct", buzz, 4000, "master");
  session.tracks = {a, b, c, d};
  Bus x{"x", "X", "", Strip{}};
  x.strip.inserts = {insert(ReverbParams{.mix = 0.4})};
  x.strip.automation.push_back(Automation{30000, 50000, InsertLane{0}});
  Bus y{"y", "Y", "", Strip{}};
  y.strip.inserts = {insert(DelayParams{.time_ms = 40, .feedback = 0.5})};
  session.buses = {x, y};
  session.master.inserts = {insert(LimiterParams{.input_db = 6})};
  return session;
}

// Adds a stub of `latency` frames at the end of a chain, heard only inside
// `windows` when there are any.
void add_stub(StripChain& chain, std::size_t latency, std::vector<FrameSpan> windows = {}) {
  chain.processors.push_back(std::make_unique<dsp::testing::LatencyStub>(latency, kRenderBlockFrames));
  chain.key_names.emplace_back();
  chain.windows.push_back(std::move(windows));
  align_dry_signals(chain);
}

// The master from graph position 0 on, `skip` frames dropped, `frames` kept.
std::vector<float> run_master(MixGraph& graph, std::uint64_t frames, std::uint64_t skip) {
  std::vector<float> master;
  const std::uint64_t end = frames + skip;
  for (std::uint64_t at = 0; at < end; at += kRenderBlockFrames) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRenderBlockFrames, end - at));
    run_block(graph, at, n);
    for (std::size_t j = 0; j < n; ++j) {
      if (at + j < skip) continue;
      master.push_back(graph.mixer.master.left[j]);
      master.push_back(graph.mixer.master.right[j]);
    }
  }
  return master;
}

TEST(MixGraph, LatencyAnywhereIsCompensatedToTheBit) {
  TempFolder dir;
  const Session session = lagging_session(dir);
  const std::uint64_t frames = 78000 + 3 * kRate / 10;  // the last clip's end and the tail
  std::vector<std::string> notes;
  MixGraph plain = build_mix_graph(session_graph_spec(session), notes);
  ASSERT_EQ(plain.latency, 0u);
  const std::vector<float> expected = run_master(plain, frames, 0);

  struct Case {
    const char* where;
    std::size_t voice_lag;   // on the tone track, heard in a window
    std::size_t bus_lag;     // on bus y
    std::size_t master_lag;
    std::uint64_t latency;   // what the graph reports
  };
  const Case cases[] = {
      {"a track", 300, 0, 0, 300},
      {"a bus", 0, 1000, 0, 1000},
      {"the master", 0, 0, 77, 77},
      {"everywhere, past a block", 300, 20000, 77, 20077},
  };
  for (const Case& c : cases) {
    MixGraph graph = build_mix_graph(session_graph_spec(session), notes);
    if (c.voice_lag > 0) add_stub(graph.voices[0].chain, c.voice_lag, {FrameSpan{10000, 60000}});
    if (c.bus_lag > 0) add_stub(graph.mixer.bus_chains[1], c.bus_lag);
    if (c.master_lag > 0) add_stub(graph.mixer.master_chain, c.master_lag);
    align_latency(graph);
    EXPECT_EQ(graph.latency, c.latency) << c.where;
    const std::vector<float> heard = run_master(graph, frames, graph.latency);
    ASSERT_EQ(heard.size(), expected.size()) << c.where;
    std::size_t first_difference = heard.size();
    for (std::size_t i = 0; i < heard.size() && first_difference == heard.size(); ++i) {
      if (heard[i] != expected[i]) first_difference = i;
    }
    EXPECT_EQ(first_difference, heard.size()) << c.where << ": differs from frame " << first_difference / 2;
  }
}

}  // namespace
}  // namespace sorvani::render::test
