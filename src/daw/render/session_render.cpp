#include "daw/render/session_render.h"

#include <stdexcept>
#include <vector>

#include "daw/render/finite_check.h"
#include "daw/render/mix_graph.h"
#include "records/session.h"

namespace sorvani::render {

RenderOutput render_session(const Session& session, std::uint64_t from, std::uint64_t to,
                            std::uint64_t pre_roll, std::size_t threads) {
  RenderOutput output;
  MixGraph graph = build_mix_graph(session_graph_spec(session), output.notes);
  if (to > from) output.samples.reserve(static_cast<std::size_t>(2 * (to - from)));
  std::uint64_t handed = 0;
  const Status ran = run_graph(graph, from, to, pre_roll, threads,
                               [&](std::span<const float> left, std::span<const float> right) {
                                 if (output.failure) return;
                                 // The sink sees the block's kept end; the block began `skipped`
                                 // frames before it.
                                 const auto skipped =
                                     static_cast<std::size_t>(left.data() - graph.mixer.master.left.data());
                                 output.failure = non_finite_in_block(graph, session, from + handed - skipped,
                                                                      skipped + left.size());
                                 if (output.failure) return;
                                 handed += left.size();
                                 for (std::size_t j = 0; j < left.size(); ++j) {
                                   output.samples.push_back(left[j]);
                                   output.samples.push_back(right[j]);
                                 }
                               });
  // A worker that threw fails the render as a throw on this thread would.
  if (!ran) throw std::runtime_error("render thread failed: " + ran.error().message);
  return output;
}

}  // namespace sorvani::render
