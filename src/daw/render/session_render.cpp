#include "daw/render/session_render.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "daw/audio/block_crew.h"
#include "daw/render/mix_graph.h"

namespace sorvani::render {
namespace {

// One block of the graph with its voices and buses on the crew, summed in
// session order as run_block sums them.
void run_block_on(audio::BlockCrew& crew, const std::vector<std::vector<std::size_t>>& shares,
                  MixGraph& graph, std::uint64_t start, std::size_t n) {
  const std::size_t w = crew.size();
  // A worker that threw fails the render as a throw on this thread would.
  auto check = [](Status ran) {
    if (!ran) throw std::runtime_error("render thread failed: " + ran.error().message);
  };
  check(crew.run([&](std::size_t worker) { render_voices(graph, shares[worker], start, n); }));
  gather_block(graph, n);
  const std::size_t buses = graph.mixer.bus_chains.size();
  check(crew.run([&](std::size_t worker) {
    for (std::size_t b = worker; b < buses; b += w) process_bus_block(graph, b, start, n);
  }));
  mix_master_block(graph, start, n);
}

}  // namespace

RenderOutput render_session(const Session& session, std::uint64_t from, std::uint64_t to,
                            std::uint64_t pre_roll, std::size_t threads) {
  RenderOutput output;
  MixGraph graph = build_mix_graph(session_graph_spec(session), output.notes);
  if (to > from) output.samples.reserve(static_cast<std::size_t>(2 * (to - from)));

  // Graph position p is heard at p - latency: run that much further, and
  // keep what lands in [from, to).
  const std::uint64_t lag = graph.latency;
  const std::uint64_t end = to + lag;
  std::optional<audio::BlockCrew> crew;
  std::vector<std::vector<std::size_t>> shares;
  if (threads > 1 && graph.voices.size() > 1) {
    crew.emplace(std::min(threads, graph.voices.size()));
    if (crew->size() > 1) {
      shares = deal_voices(graph, crew->size());
    } else {
      crew.reset();
    }
  }
  std::uint64_t s = pre_roll > from ? 0 : from - pre_roll;
  while (s < end) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - s, kRenderBlockFrames));
    if (crew) {
      run_block_on(*crew, shares, graph, s, n);
    } else {
      run_block(graph, s, n);
    }
    const StereoBuffer& master = graph.mixer.master;
    for (std::size_t j = 0; j < n; ++j) {
      if (s + j < from + lag) continue;
      output.samples.push_back(master.left[j]);
      output.samples.push_back(master.right[j]);
    }
    s += n;
  }
  return output;
}

}  // namespace sorvani::render
