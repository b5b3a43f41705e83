/*
 * Builds a chain into one malloc block, the ChainOp array first and the operators' float lines
 * behind it, and runs stereo audio through it. For each block prepare_block first moves the
 * parameters toward their targets; then each frame passes through the operators in order, every
 * one taking what the one before produced. The running frame count is advanced only after the
 * block, so blocks must be fed in sequence. render_chain_blocks cuts longer input into blocks and
 * writes timed targets between them.
 */
#include "keltra-dsp/src/chain.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace sorvani::kdsp {
namespace {

// Also runs on an empty chain, since freeing null does nothing. Every pointer into the block is
// cleared with it, so a second release is harmless.
void release(OperatorChain& chain) {
  std::free(chain.memory);
  chain.memory = nullptr;
  chain.ops = nullptr;
  chain.op_count = 0;
}

// NaN fails both comparisons and is refused along with the infinities.
bool usable_sample_rate(double sample_rate) {
  return sample_rate >= kMinSampleRate && sample_rate <= kMaxSampleRate;
}

// One block's glide of a parameter toward its target, by its scale.
double glide(const ParamSpec& param, double current, double target, double factor) {
  // The factor is the share of the distance that remains. On the exponential scale that distance
  // is a ratio: from 100 toward 400 with factor 0.5 gives 200, not 250.
  switch (param.scale) {
    case ParamScale::linear:
      return one_pole_step(current, target, factor);
    case ParamScale::exponential:
      if (target > 0 && current > 0) {
        const double log_target = std::log(target);
        return std::exp(log_target + (std::log(current) - log_target) * factor);
      }
      // A value at or below 0 has no logarithm, so the glide is skipped.
      return target;
    case ParamScale::beats:
      return target;
  }
  return target;
}

bool delays_its_input(OpKind kind) { return kind == OpKind::delay || kind == OpKind::reverb; }

// Glides the parameters, reads the block's `on` target and lets the filter
// prepare its coefficients. Targets are kept in range here, so a value
// written out of range or as NaN never reaches a filter or a delay line.
double prepare_block(const OperatorChain& chain, ChainOp& op, double factor, std::size_t frames) {
  const std::span<const ParamSpec> params = op.spec->params;
  for (std::size_t p = 0; p < params.size(); ++p) {
    // `on` moves per frame in process_operator_chain; gliding it here too would smooth it twice.
    if (p == op.on_index) continue;
    // A NaN target falls back to the value in effect, so the parameter stays where it is.
    const double target = safe_param_value(params[p], op.targets[p], op.current[p]);
    op.current[p] = safe_param_value(params[p], glide(params[p], op.current[p], target, factor),
                                     target);
  }
  const double on_target = safe_param_value(params[op.on_index], op.targets[op.on_index],
                                            op.on_level);
  // Must follow the glides, because it reads this block's cutoff and q from the first two slots.
  if (op.spec->kind == OpKind::filter)
    prepare_filter(op.state.filter, op.current[0], op.current[1], chain.sample_rate, frames);
  return on_target;
}

// The positions in `v` are those of each operator's parameter list in ops.cpp; reordering a list
// there means changing the arguments here.
StereoFrame wet_frame(ChainOp& op, std::size_t frame, const FrameContext& at, StereoFrame dry) {
  const double* v = op.current;
  OpState& s = op.state;
  switch (op.spec->kind) {
    case OpKind::filter:
      return filter_frame(s.filter, op.mode, frame, dry);
    case OpKind::delay:
      return delay_frame(s.delay, v[0], v[1], v[2], at, dry);
    case OpKind::reverb:
      return reverb_frame(s.reverb, v[0], v[1], at, dry);
    case OpKind::flanger:
      return flanger_frame(s.flanger, v[0], v[1], at, dry);
    case OpKind::repeat:
      return repeat_frame(s.repeat, v[0], v[1], at, dry);
    case OpKind::slice:
      return slice_frame(s.slice, v[0], v[1], at, dry);
    case OpKind::crush:
      return crush_frame(s.crush, v[0], v[1], dry);
    case OpKind::ring:
      return ring_frame(s.ring, v[0], v[1], at, dry);
    default:
      return dry;  // never built
  }
}

// Infinite or not a number: written as 0.
float output_sample(double x) { return std::isfinite(x) ? to_sample(x) : 0.0f; }

}  // namespace

OperatorChain::OperatorChain(OperatorChain&& other) noexcept { *this = static_cast<OperatorChain&&>(other); }

// The old block is freed before the new one is taken over. The source ends with null memory and no
// operators, so its destructor frees nothing.
OperatorChain& OperatorChain::operator=(OperatorChain&& other) noexcept {
  if (this == &other) return *this;
  release(*this);
  ops = other.ops;
  op_count = other.op_count;
  sample_rate = other.sample_rate;
  frames_per_beat = other.frames_per_beat;
  start_frame = other.start_frame;
  on_glide = other.on_glide;
  gate_glide = other.gate_glide;
  position = other.position;
  memory = other.memory;
  other.memory = nullptr;
  other.ops = nullptr;
  other.op_count = 0;
  return *this;
}

OperatorChain::~OperatorChain() { release(*this); }

double frames_per_beat(double sample_rate, double tempo) {
  // Written as a negation so that NaN also becomes 120. At 48000 Hz that gives 24000 frames per
  // beat.
  if (!(tempo > 0)) tempo = 120;
  return 60 * sample_rate / tempo;
}

// All checks come before the allocation, and the stages before the sample rate, so a silent
// operator is the failure reported when both are wrong. The chain keeps pointers to the specs,
// which must outlive it.
ChainBuild build_operator_chain(const ChainTiming& timing, std::span<const OperatorStage> stages,
                                OperatorChain& chain) {
  release(chain);
  for (const OperatorStage& stage : stages) {
    if (!stage.spec) return {ChainFailure::silent_operator, {}};
    if (!stage.spec->renders) return {ChainFailure::silent_operator, stage.spec->name};
  }
  if (!usable_sample_rate(timing.sample_rate)) return {ChainFailure::sample_rate, {}};

  const double sr = timing.sample_rate;
  const double fpb = frames_per_beat(sr, timing.tempo);
  std::size_t floats = 0;
  for (const OperatorStage& stage : stages) floats += op_state_floats(stage.spec->kind, sr, fpb);
  const std::size_t op_bytes = stages.size() * sizeof(ChainOp);
  // The extra byte keeps the request above zero for an empty stage list, so null can only mean
  // that memory ran out.
  void* memory = std::malloc(op_bytes + floats * sizeof(float) + 1);
  if (!memory) return {ChainFailure::out_of_memory, {}};

  chain.memory = memory;
  chain.ops = static_cast<ChainOp*>(memory);
  chain.op_count = stages.size();
  chain.sample_rate = sr;
  chain.frames_per_beat = fpb;
  chain.start_frame = std::isfinite(timing.start_frame) ? timing.start_frame : 0;
  // At 48000 Hz this is exp(-1/288), which multiplies up to 1/e over 288 frames, or 6 ms.
  chain.on_glide = std::exp(-1 / (0.006 * sr));
  chain.gate_glide = std::exp(-1 / (0.0015 * sr));
  chain.position = 0;

  float* buffers = reinterpret_cast<float*>(static_cast<char*>(memory) + op_bytes);
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const OperatorStage& stage = stages[i];
    const OperatorSpec& spec = *stage.spec;
    // The block is raw memory, so each ChainOp has to be constructed in place before its fields
    // are set.
    ChainOp* op = new (&chain.ops[i]) ChainOp;
    op->spec = &spec;
    op->mode = stage.mode;
    // Every operator that renders lists `on`, so the index found here is in range.
    op->on_index = param_index(spec, "on");
    for (std::size_t p = 0; p < spec.params.size(); ++p) {
      const double value = safe_param_value(spec.params[p], stage.values[p], spec.params[p].default_value);
      op->targets[p] = value;
      // Current starts equal to target, so a new chain does not glide in from elsewhere.
      op->current[p] = value;
    }
    op->on_level = op->current[op->on_index];
    op->state = make_op_state(spec.kind, sr, fpb, buffers);
    // Steps by the same count that was summed for the allocation; if the two differed, lines would
    // overlap or run past the block.
    buffers += op_state_floats(spec.kind, sr, fpb);
  }
  return {};
}

void process_operator_chain(OperatorChain& chain, std::span<const float> in_left,
                            std::span<const float> in_right, std::span<float> out_left,
                            std::span<float> out_right) {
  const std::size_t frames = out_left.size() < out_right.size() ? out_left.size() : out_right.size();
  // Depends on the block's length, so glides take the same time whatever the block size: 128
  // frames at 48000 Hz give exp(-128/960), about 0.875.
  const double factor = std::exp(-double(frames) / (0.02 * chain.sample_rate));

  // Every operator keeps its own state and reads only the frame the one
  // before it produced, so running the chain frame by frame through all
  // operators gives the same signal as running each operator over the
  // whole block in turn, without a working buffer.
  for (std::size_t o = 0; o < chain.op_count; ++o)
    chain.ops[o].block_on_target = prepare_block(chain, chain.ops[o], factor, frames);

  FrameContext at;
  at.sample_rate = chain.sample_rate;
  at.frames_per_beat = chain.frames_per_beat;
  at.gate_glide = chain.gate_glide;
  for (std::size_t i = 0; i < frames; ++i) {
    // A sample that is not finite enters as silence: one bad sample would
    // otherwise stay in a filter's or a line's state for good.
    StereoFrame frame{i < in_left.size() ? finite_or_zero(in_left[i]) : 0.0,
                      i < in_right.size() ? finite_or_zero(in_right[i]) : 0.0};
    // `g` counts frames since the build and serves as a line index; `pos` adds the start frame and
    // places the sound on the beat grid.
    at.g = chain.position + i;
    at.pos = chain.start_frame + double(chain.position) + double(i);
    for (std::size_t o = 0; o < chain.op_count; ++o) {
      ChainOp& op = chain.ops[o];
      const double on_target = op.block_on_target;
      op.on_level = one_pole_step(op.on_level, on_target, chain.on_glide);
      at.on_level = op.on_level;
      at.on_target = on_target;
      // Runs even at level 0, so that lines, phases and the repeat history stay up to date while
      // an operator is off.
      const StereoFrame wet = wet_frame(op, i, at, frame);
      if (delays_its_input(op.spec->kind)) {
        // Their `on` scales what they take in, so their tails ring on.
        frame = {frame.left + wet.left, frame.right + wet.right};
      } else if (op.on_level != 0) {
        const double dry_share = 1 - op.on_level;
        frame = {frame.left * dry_share + wet.left * op.on_level,
                 frame.right * dry_share + wet.right * op.on_level};
      }
    }
    // Both inputs of this frame have been read by now, which is what lets input and output share
    // buffers.
    out_left[i] = output_sample(frame.left);
    out_right[i] = output_sample(frame.right);
  }
  chain.position += frames;
}

void render_chain_blocks(OperatorChain& chain, std::span<const ParamEvent> sorted_events,
                         const float* in_left, const float* in_right, float* out_left,
                         float* out_right, std::size_t n) {
  std::size_t next_event = 0;
  for (std::size_t start = 0; start < n; start += kRenderBlock) {
    // An event at frame 1 waits for the block at 128. The scan stops at the first later event, so
    // an unsorted list would delay the ones behind it.
    while (next_event < sorted_events.size() && sorted_events[next_event].frame <= start) {
      const ParamEvent& event = sorted_events[next_event++];
      if (event.op >= chain.op_count) continue;
      ChainOp& op = chain.ops[event.op];
      if (event.param >= op.spec->params.size()) continue;
      // Stored as given; prepare_block brings it into range.
      op.targets[event.param] = event.value;
    }
    // The last block may be shorter: 300 frames run as 128, 128 and 44.
    const std::size_t frames = n - start < kRenderBlock ? n - start : kRenderBlock;
    process_operator_chain(chain, {in_left + start, frames}, {in_right + start, frames},
                           {out_left + start, frames}, {out_right + start, frames});
  }
}

}  // namespace sorvani::kdsp
