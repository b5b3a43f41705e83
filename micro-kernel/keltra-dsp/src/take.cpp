/*
 * Turns recorded pad moves into operator stages and timed parameter changes, and rounds values to
 * readable decimals. pad_take_operators sorts the moves and goes over them twice: first to create
 * a silent stage for each valid program that gets touched, then to compare every move with a
 * running copy of the stages and record only what differs. Events refer to stages by index, so the
 * stage order is fixed once the first pass ends. With snap on, mapped values and touch go through
 * format_at_resolution before that comparison.
 */
#include "keltra-dsp/src/take.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "keltra-dsp/src/pad.h"

namespace sorvani::kdsp {
namespace {

// Decimals shown for a resolution: 0 from 1 up, else the position of its
// first significant digit. Kept within what a double can carry.
int decimals_for(double resolution) {
  if (resolution >= 1) return 0;
  // 0.05 has a logarithm of -1.3, which floors to -2 and gives two decimals. The small addend
  // keeps an exact power of ten, whose logarithm may land just below the integer, from gaining a
  // decimal.
  const double decimals = -std::floor(std::log10(resolution) + 0.000000001);
  if (!(decimals > 0)) return 0;
  return decimals > 400 ? 400 : int(decimals);
}

// The buffer holds the longest case, some 309 integer digits plus 400 decimals. Zeros are trimmed
// only after a point, so 100 stays 100, and a small negative that rounds away loses its sign.
std::string fixed_text(double value, int decimals) {
  char buffer[1024];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  std::string text(buffer, end);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

double read_back(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The total order of doubles: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN.
std::int64_t total_order_key(double x) {
  std::int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // For a negative number the shifts build a mask of every bit but the sign, which reverses the
  // order of the magnitudes; for a positive one the mask is 0.
  return bits ^ std::int64_t(std::uint64_t(bits >> 63) >> 1);
}

// The first 128-frame block start at or after the move.
std::uint64_t event_frame(double p) {
  // With 128-frame blocks, 128 stays at 128 and 130 moves to 256. Negative and NaN positions count
  // as 0.
  const double blocks = std::ceil((p > 0 ? p : 0) / double(kRenderBlock));
  constexpr double kLast = double(std::numeric_limits<std::uint64_t>::max() / kRenderBlock);
  if (blocks >= kLast) return std::numeric_limits<std::uint64_t>::max() / kRenderBlock * kRenderBlock;
  return std::uint64_t(blocks) * kRenderBlock;
}

struct Mapped {
  double x = 0;
  double y = 0;
};

Mapped mapped_values(const TakeMove& move, const OperatorSpec& spec, const PadProgram& program,
                     double frames_per_beat, bool snap) {
  const PadParams params = params_of(move.program, move.x, move.y, frames_per_beat);
  if (!snap) return {params.x_value, params.y_value};
  auto snapped = [&](std::string_view name, double value) {
    const ParamSpec& param = spec.params[param_index(spec, name)];
    return format_at_resolution(std::clamp(value, param.min, param.max), param.resolution).value;
  };
  return {snapped(program.x_param, params.x_value), snapped(program.y_param, params.y_value)};
}

void change(std::vector<ParamEvent>& events, PadStage& stage, std::size_t stage_index,
            std::uint64_t frame, std::size_t param, double value) {
  // The reference points into the running copy, so a finger held still adds no events.
  double& current = stage.stage.values[param];
  if (value == current) return;  // a NaN on either side counts as a change
  current = value;
  events.push_back({frame, stage_index, param, value});
}

}  // namespace

ResolvedValue round_to_resolution(double value, double resolution) {
  // 0.126 at 0.01 becomes floor(12.6 + 0.5) = 13 steps, or 0.13. Halves round upwards, for
  // negatives too.
  const double rounded = std::floor(value / resolution + 0.5) * resolution;
  std::string text = fixed_text(rounded, decimals_for(resolution));
  // Braced initialisers run left to right, so the text is read before it is moved from.
  return {read_back(text), std::move(text)};
}

ResolvedValue format_at_resolution(double value, double resolution) {
  ResolvedValue candidate{0, "0"};
  if (std::isfinite(value) && value != 0) {
    const double six_digits = std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 5);
    // For the tiniest values the power underflows to 0, which can't be a divisor; the candidate
    // then stays 0.
    if (six_digits > 0) candidate = round_to_resolution(value, six_digits);
  }
  // 440.123456 at resolution 1 keeps 440.123, but 1234567 would become 1234570, more than half a
  // step off, and is rounded to 1234567 instead.
  if (std::fabs(candidate.value - value) <= resolution / 2) return candidate;
  return round_to_resolution(value, resolution);
}

TakeOperators pad_take_operators(std::span<const TakeMove> moves, double frames_per_beat, bool snap) {
  std::vector<TakeMove> sorted(moves.begin(), moves.end());
  // A plain comparison of positions would break the sort's ordering rules if one were NaN.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TakeMove& a, const TakeMove& b) {
    return total_order_key(a.p) < total_order_key(b.p);
  });
  const std::span<const PadProgram> programs = pad_programs();
  const std::span<const PadProgramLabel> labels = pad_program_labels();

  TakeOperators take;
  bool has_stage[kPadProgramCount] = {};
  for (const TakeMove& move : sorted) {
    // The range test must come first, as it guards the index into has_stage. A program that is
    // never touched would stay silent, so it gets no stage.
    if (move.program >= kPadProgramCount || move.touch <= 0 || has_stage[move.program]) continue;
    has_stage[move.program] = true;
    const PadProgram& program = programs[move.program];
    const OperatorSpec& spec = *find_operator_spec(program.op);
    PadStage stage{initial_param_values(spec), labels[move.program].id, move.program, program.band};
    stage.stage.mode = program.band == "high" ? 1 : program.band == "band" ? 2 : 0;
    // The program's first move, touching or not, places it.
    const TakeMove& first = *std::find_if(sorted.begin(), sorted.end(), [&](const TakeMove& m) {
      return m.program == move.program;
    });
    // Starting on these values means the first move normally adds no x or y event.
    const Mapped values = mapped_values(first, spec, program, frames_per_beat, snap);
    stage.stage.values[param_index(spec, program.x_param)] = values.x;
    stage.stage.values[param_index(spec, program.y_param)] = values.y;
    stage.stage.values[param_index(spec, "on")] = 0;  // a stage starts silent
    take.stages.push_back(stage);
  }

  // Changes go to this copy so that take.stages keeps the starting values.
  std::vector<PadStage> current = take.stages;
  for (const TakeMove& move : sorted) {
    const std::uint64_t frame = event_frame(move.p);
    for (std::size_t s = 0; s < current.size(); ++s) {
      PadStage& stage = current[s];
      const OperatorSpec& spec = *stage.stage.spec;
      const std::size_t on = param_index(spec, "on");
      // A number outside the table matches no stage and so silences them all. If program 0 is
      // sounding and program 2 is touched at 130, stage 0's `on` goes to 0 and stage 2's rises,
      // both at frame 256.
      if (move.program < kPadProgramCount && move.program == stage.program) {
        const PadProgram& program = programs[stage.program];
        const Mapped values = mapped_values(move, spec, program, frames_per_beat, snap);
        const double touch = snap ? format_at_resolution(move.touch, 0.01).value : move.touch;
        change(take.events, stage, s, frame, param_index(spec, program.x_param), values.x);
        change(take.events, stage, s, frame, param_index(spec, program.y_param), values.y);
        change(take.events, stage, s, frame, on, touch);
      } else {
        // A move of one program silences every other program.
        change(take.events, stage, s, frame, on, 0);
      }
    }
  }
  return take;
}

}  // namespace sorvani::kdsp
