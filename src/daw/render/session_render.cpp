#include "daw/render/session_render.h"

#include <stdexcept>
#include <vector>

#include "daw/dsp/insert_load.h"
#include "daw/render/mix_graph.h"
#include "records/session.h"

namespace sorvani::render {

RenderOutput render_session(const Session& session, std::uint64_t from, std::uint64_t to,
                            std::uint64_t pre_roll, std::size_t threads) {
  RenderOutput output;
  // A session made for one render (a plan's pass) was never through the
  // session's store: its inserts are held to the same ceilings here, before
  // any line is built.
  if (auto load = dsp::insert_load_problem(session_strips(session), session.sample_rate, session.tempo)) {
    output.failure = dsp::insert_load_text(*load);
    return output;
  }
  MixGraph graph = build_mix_graph(session_graph_spec(session), output.notes);
  if (to > from) output.samples.reserve(static_cast<std::size_t>(2 * (to - from)));
  auto ran = run_graph(graph, from, to, pre_roll, threads,
                       [&](std::span<const float> left, std::span<const float> right) {
                         for (std::size_t j = 0; j < left.size(); ++j) {
                           output.samples.push_back(left[j]);
                           output.samples.push_back(right[j]);
                         }
                       });
  // A worker that threw fails the render as a throw on this thread would.
  if (!ran) throw std::runtime_error("render thread failed: " + ran.error().message);
  output.failure = std::move(ran).value();
  return output;
}

}  // namespace sorvani::render
