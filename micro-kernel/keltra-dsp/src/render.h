#pragma once
// Rendering a whole stereo input through a chain of stages while timed
// parameter changes are applied. Native builds only (it returns vectors).

#include <span>
#include <vector>

#include "keltra-dsp/src/chain.h"

namespace sorvani::kdsp {

struct ChainRender {
  ChainBuild build;  // on failure nothing is rendered
  std::vector<float> left;
  std::vector<float> right;
};

// Builds a chain, renders min(in_left, in_right) frames and drops the chain.
// Events take effect at the first 128-frame block start at or after their
// frame; equal frames keep their given order. Nothing is rendered past the
// end of the input, so delay and reverb tails are cut there.
ChainRender render_operator_chain(const ChainTiming& timing, std::span<const OperatorStage> stages,
                                  std::span<const ParamEvent> events,
                                  std::span<const float> in_left, std::span<const float> in_right);

}  // namespace sorvani::kdsp
