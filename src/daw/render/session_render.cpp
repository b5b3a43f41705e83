#include "daw/render/session_render.h"

#include <algorithm>

#include "daw/render/mix_graph.h"

namespace sorvani::render {

RenderOutput render_session(const Session& session, std::uint64_t from, std::uint64_t to,
                            std::uint64_t pre_roll) {
  RenderOutput output;
  MixGraph graph = build_mix_graph(session_graph_spec(session), output.notes);
  if (to > from) output.samples.reserve(static_cast<std::size_t>(2 * (to - from)));

  // Graph position p is heard at p - latency: run that much further, and
  // keep what lands in [from, to).
  const std::uint64_t lag = graph.latency;
  const std::uint64_t end = to + lag;
  std::uint64_t s = pre_roll > from ? 0 : from - pre_roll;
  while (s < end) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - s, kRenderBlockFrames));
    run_block(graph, s, n);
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
