/*
 * Renders a whole input in one call: it builds a temporary chain, puts a private copy of the
 * events in frame order and hands both to render_chain_blocks, which fills vectors sized
 * beforehand.
 */
#include "keltra-dsp/src/render.h"

#include <algorithm>

namespace sorvani::kdsp {

ChainRender render_operator_chain(const ChainTiming& timing, std::span<const OperatorStage> stages,
                                  std::span<const ParamEvent> events,
                                  std::span<const float> in_left, std::span<const float> in_right) {
  ChainRender result;
  OperatorChain chain;
  result.build = build_operator_chain(timing, stages, chain);
  // The early return leaves left and right empty, so build has to be checked before the samples
  // are used.
  if (!result.build.ok()) return result;
  std::vector<ParamEvent> sorted(events.begin(), events.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ParamEvent& a, const ParamEvent& b) { return a.frame < b.frame; });
  const std::size_t n = std::min(in_left.size(), in_right.size());
  result.left.assign(n, 0.0f);
  result.right.assign(n, 0.0f);
  render_chain_blocks(chain, sorted, in_left.data(), in_right.data(), result.left.data(),
                      result.right.data(), n);
  return result;
}

}  // namespace sorvani::kdsp
