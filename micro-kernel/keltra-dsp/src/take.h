#pragma once
// Pad takes: a recorded list of pad moves turned into operator stages and
// timed parameter changes that render_operator_chain plays over the taken
// span; and the snapping of values to a parameter's resolution. Native
// builds only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keltra-dsp/src/chain.h"

namespace sorvani::kdsp {

struct TakeMove {
  std::uint32_t program = 0;  // 0..9; other numbers play nothing
  double p = 0;               // frames from the start of the taken span
  double x = 0;
  double y = 0;
  double touch = 0;  // above 0 while the finger is down; becomes `on`
};

struct PadStage {
  OperatorStage stage;
  std::string_view label;  // the program's id
  std::uint32_t program = 0;
  std::string_view band;  // the program's filter word, empty for the others
};

struct TakeOperators {
  std::vector<PadStage> stages;
  std::vector<ParamEvent> events;  // `op` indexes `stages`
};

// A value and the text it is written as; the value is the text read back,
// so the two agree.
struct ResolvedValue {
  double value = 0;
  std::string text;
};

// The value rounded to a multiple of the resolution and written with as many
// decimals as the resolution's first significant digit asks (0.01: two).
ResolvedValue round_to_resolution(double value, double resolution);
// Six significant digits, unless that is more than half a resolution step
// off; then the value rounded to the resolution.
ResolvedValue format_at_resolution(double value, double resolution);

TakeOperators pad_take_operators(std::span<const TakeMove> moves, double frames_per_beat, bool snap);

}  // namespace sorvani::kdsp
