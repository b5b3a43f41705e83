/*
 * Runs one pad effect at a time over blocks of stereo audio held inside a PadNode. pad_node_new
 * places the node and the buffers of all eight sounding operators in one allocation, which
 * pad_node_free releases. For each block, pad_node_process resets most effect state if the program
 * changed, glides x and y, turns them into parameters, then works frame by frame through wet_frame
 * and mixes the result with the dry input. The glided values, touch level and frame count live in
 * the node and carry over from block to block.
 */
#include "keltra-dsp/src/pad_node.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "keltra-dsp/src/chain.h"
#include "keltra-dsp/src/pad.h"

namespace sorvani::kdsp {
namespace {

constexpr OpKind kSounding[kPadSoundingOps] = {OpKind::filter, OpKind::delay,  OpKind::reverb,
                                               OpKind::flanger, OpKind::repeat, OpKind::slice,
                                               OpKind::crush,  OpKind::ring};

// The eight sounding operators are the first OpKind values, 0 to 7, so the enum value itself is
// the index; reordering the enum changes which state is reached.
OpState& state_of(PadNode& node, OpKind kind) { return node.states[std::size_t(kind)]; }

void zero(float* values, std::size_t count) {
  if (count) std::memset(values, 0, count * sizeof(float));
}

// A new program starts from silence: a tail of the previous effect would
// otherwise ring through a different operator. The repeat's history and the
// oscillators' phases run on.
void start_afresh(PadNode& node) {
  DelayState& delay = state_of(node, OpKind::delay).delay;
  zero(delay.left, delay.length);
  zero(delay.right, delay.length);
  // Below zero means no glided delay yet, so the next use does not glide from the previous
  // program's time.
  delay.d = -1;
  delay.dl = 0;
  delay.dr = 0;
  ReverbState& reverb = state_of(node, OpKind::reverb).reverb;
  for (int channel = 0; channel < 2; ++channel) {
    for (CombFilter& comb : reverb.combs[channel]) {
      zero(comb.line.values, comb.line.length);
      comb.memory = 0;
    }
    for (AllpassFilter& allpass : reverb.allpasses[channel])
      zero(allpass.line.values, allpass.line.length);
  }
  FlangerState& flanger = state_of(node, OpKind::flanger).flanger;
  zero(flanger.left, kFlangerLine);
  zero(flanger.right, kFlangerLine);
  FilterState& filter = state_of(node, OpKind::filter).filter;
  filter.ic1[0] = filter.ic1[1] = filter.ic2[0] = filter.ic2[1] = 0;
  state_of(node, OpKind::slice).slice.gate = 1;
  RepeatState& repeat = state_of(node, OpKind::repeat).repeat;
  repeat.gate = 1;
  repeat.active = false;
  state_of(node, OpKind::crush).crush.n = 0;
}

// The meaning of v's two values depends on the program, so this switch must keep the numbering of
// params_of. Programs 0 to 2 share one filter state, and their number is passed on as the filter
// mode.
StereoFrame wet_frame(PadNode& node, std::int32_t program, const PadParams& v, std::size_t i,
                      const FrameContext& at, StereoFrame dry) {
  switch (program) {
    case 0:
    case 1:
    case 2:
      return filter_frame(state_of(node, OpKind::filter).filter, std::uint8_t(program), i, dry);
    case 3:  // the x value is in beats: the operator's length is c frames
      return delay_frame(state_of(node, OpKind::delay).delay, v.x_value, v.y_value, 1, at, dry);
    case 4:
      return reverb_frame(state_of(node, OpKind::reverb).reverb, v.x_value, v.y_value, at, dry);
    case 5:
      return flanger_frame(state_of(node, OpKind::flanger).flanger, v.x_value, v.y_value, at, dry);
    case 6:
      return repeat_frame(state_of(node, OpKind::repeat).repeat, v.x_value, v.y_value, at, dry);
    case 7:
      return slice_frame(state_of(node, OpKind::slice).slice, v.x_value, v.y_value, at, dry);
    case 8:
      return crush_frame(state_of(node, OpKind::crush).crush, v.x_value, v.y_value, dry);
    case 9:
      return ring_frame(state_of(node, OpKind::ring).ring, v.x_value, v.y_value, at, dry);
    default:
      return dry;
  }
}

// A pad position that is not a number keeps the glided one, so one bad
// message from the interface cannot silence the node for good.
double glide_toward(double glided, double target, double factor) {
  if (!std::isfinite(target)) return glided;
  return target + factor * (glided - target);
}

}  // namespace

PadNode* pad_node_new(const PadNodeSetup& setup) {
  const double sr = setup.sample_rate;
  // Written as a negated range so that a NaN sample rate fails it too and returns nullptr.
  if (!(sr >= kMinSampleRate && sr <= kMaxSampleRate)) return nullptr;
  const double fpb = frames_per_beat(sr, setup.tempo);
  std::size_t floats = 0;
  for (OpKind kind : kSounding) floats += op_state_floats(kind, sr, fpb);
  // The node comes first and the operators' floats follow it directly, so one free releases
  // everything and no operator owns its buffer.
  void* memory = std::malloc(sizeof(PadNode) + floats * sizeof(float));
  if (!memory) return nullptr;

  PadNode* node = new (memory) PadNode;
  node->sample_rate = sr;
  node->frames_per_beat = fpb;
  node->song_frame0 = finite_or_zero(setup.song_frame0);
  // Zero stands for no loop, and pad_grid_position then skips the wrapping.
  node->loop_len = setup.loop_len > 0 && std::isfinite(setup.loop_len) ? setup.loop_len : 0;
  node->start_frame = finite_or_zero(setup.start_frame);
  // Per-frame factors that leave 1/e of the distance after 6 ms and, for the gate, 1.5 ms: 288 and
  // 72 frames at 48000.
  node->on_glide = std::exp(-1 / (0.006 * sr));
  node->gate_glide = std::exp(-1 / (0.0015 * sr));
  float* buffers = reinterpret_cast<float*>(node + 1);
  // Buffers are handed out with the same sizes that were summed above; if the two loops differed,
  // a state would run past the allocation.
  for (OpKind kind : kSounding) {
    node->states[std::size_t(kind)] = make_op_state(kind, sr, fpb, buffers);
    buffers += op_state_floats(kind, sr, fpb);
  }
  return node;
}

void pad_node_free(PadNode* node) {
  if (!node) return;
  // The node was built by placement new in malloc memory, so it is destroyed by hand and then
  // freed, not deleted.
  node->~PadNode();
  std::free(node);
}

double pad_grid_position(const PadNode& node, double frame) {
  double p = frame - node.start_frame;
  // fmod keeps the sign of its input, so the loop length is added and the result wrapped again.
  // With a loop of 100, a position of -30 becomes 70, and exactly 100 returns to 0.
  if (node.loop_len > 0) p = std::fmod(node.loop_len + std::fmod(p, node.loop_len), node.loop_len);
  return p + node.song_frame0;
}

std::int32_t pad_program_number(double program) {
  const double rounded = std::floor(program + 0.5);
  // Checked before the cast, because converting NaN or an out-of-range double to an integer is
  // undefined. Such input becomes -1, which matches no program.
  if (!(rounded >= -1e9 && rounded <= 1e9)) return -1;
  return std::int32_t(rounded);
}

void pad_node_process(PadNode& node, std::uint32_t n, double frame, double program, double x,
                      double y, double touch) {
  // The io array holds four runs of kPadMaxBlock samples, so a longer request is cut to that size
  // and the remaining frames are not processed.
  const std::size_t frames = n < kPadMaxBlock ? n : kPadMaxBlock;
  const std::int32_t number = pad_program_number(program);
  if (!node.has_program || number != node.program) {
    start_afresh(node);
    node.program = number;
    node.has_program = true;
  }
  // The factor depends on the block length, so the glide takes the same time however the audio is
  // split. At 48000, 128 frames give exp(-128/960), about 0.875, which moves x an eighth of the
  // way.
  const double factor = std::exp(-double(frames) / (0.02 * node.sample_rate));
  node.x_glided = glide_toward(node.x_glided, x, factor);
  node.y_glided = glide_toward(node.y_glided, y, factor);
  // For an unknown number, wet_frame returns the dry frame, so the mix below passes the input
  // through.
  const bool known = number >= 0 && std::size_t(number) < kPadProgramCount;
  const PadParams v = known ? params_of(std::uint32_t(number), node.x_glided, node.y_glided,
                                        node.frames_per_beat)
                            : PadParams{};
  // Must run before the frame loop, since filter_frame ramps its coefficient across the block
  // prepared here.
  if (number >= 0 && number <= 2)
    prepare_filter(state_of(node, OpKind::filter).filter, v.x_value, v.y_value, node.sample_rate,
                   frames);
  // on_level feeds back into itself each frame, so a NaN touch would stay in it for good; here it
  // counts as released.
  if (!std::isfinite(touch)) touch = 0;
  const bool send = number == 3 || number == 4;  // their tails ring over the dry signal

  const float* in_left = node.io;
  const float* in_right = node.io + kPadMaxBlock;
  float* out_left = node.io + 2 * kPadMaxBlock;
  float* out_right = node.io + 3 * kPadMaxBlock;
  FrameContext at;
  at.sample_rate = node.sample_rate;
  at.frames_per_beat = node.frames_per_beat;
  at.gate_glide = node.gate_glide;
  at.on_target = touch;
  for (std::size_t i = 0; i < frames; ++i) {
    node.on_level = touch + (node.on_level - touch) * node.on_glide;
    at.on_level = node.on_level;
    at.pos = pad_grid_position(node, frame + double(i));
    at.g = node.frames_done;
    const StereoFrame dry{finite_or_zero(in_left[i]), finite_or_zero(in_right[i])};
    const StereoFrame wet = wet_frame(node, number, v, i, at, dry);
    StereoFrame out;
    if (send) {
      out = {dry.left + wet.left, dry.right + wet.right};
    } else {
      // A crossfade: at a level of 0.25 the output is 0.75 dry plus 0.25 wet. The send programs
      // skip it and receive the touch level only through the frame context.
      const double dry_share = 1 - node.on_level;
      out = {dry.left * dry_share + wet.left * node.on_level,
             dry.right * dry_share + wet.right * node.on_level};
    }
    out_left[i] = std::isfinite(out.left) ? to_sample(out.left) : 0.0f;
    out_right[i] = std::isfinite(out.right) ? to_sample(out.right) : 0.0f;
    // Counts on through program changes, giving the operators a frame clock that never jumps,
    // unlike the looping timeline position.
    ++node.frames_done;
  }
}

}  // namespace sorvani::kdsp
