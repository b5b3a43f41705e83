/*
 * Describes the operators in a constant table and computes, one stereo frame at a time, the sound
 * of those that render. A caller sizes an operator's lines with op_state_floats, hands a buffer of
 * that size to make_op_state, and then calls the operator's frame function once per frame in
 * order. The states only point into that buffer and carry write positions, phases and filter
 * memory from frame to frame. The filter also needs prepare_filter before each block, because its
 * frame function moves between the coefficients set there.
 */
#include "keltra-dsp/src/ops.h"

#include <cmath>
#include <cstring>

namespace sorvani::kdsp {
namespace {

constexpr double kTwoPi = 2 * kPi;

// Stands last in each list, so the other parameters keep the positions from 0 that the chain reads
// them by.
constexpr ParamSpec on_param() {
  return {"on", "", 0, 1, 1, 0.01, ParamScale::linear};
}

// Parameters on the exponential scale have a minimum above 0, here and in the lists below, because
// their glide takes logarithms. The floor of 0.5 on q also bounds the 1 / q in prepare_filter.
constexpr ParamSpec kFilterParams[] = {
    {"cutoff", "Hz", 20, 20000, 1000, 1, ParamScale::exponential},
    {"q", "", 0.5, 16, 0.707, 0.01, ParamScale::exponential},
    on_param(),
};
// Feedback stops at 0.95, so the repeats lose level on each pass.
constexpr ParamSpec kDelayParams[] = {
    {"beats", "beats", 0.0625, 4, 0.75, 0.001, ParamScale::beats},
    {"feedback", "", 0, 0.95, 0.35, 0.01, ParamScale::linear},
    {"mix", "", 0, 1, 1, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kReverbParams[] = {
    {"size", "", 0.7, 0.98, 0.84, 0.001, ParamScale::linear},
    {"mix", "", 0, 1, 0.3, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kFlangerParams[] = {
    {"rate", "Hz", 0.05, 6, 0.5, 0.01, ParamScale::exponential},
    {"depth", "", 0, 1, 0.5, 0.01, ParamScale::linear},
    on_param(),
};
// The largest beats value, 2, is what repeat_slice_length makes room for; raising one means
// raising the other.
constexpr ParamSpec kRepeatParams[] = {
    {"beats", "beats", 0.0625, 2, 0.25, 0.001, ParamScale::beats},
    {"gate", "", 0.15, 1, 1, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kSliceParams[] = {
    {"beats", "beats", 0.0625, 1, 0.25, 0.001, ParamScale::beats},
    {"depth", "", 0, 1, 1, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kCrushParams[] = {
    {"hold", "frames", 1, 64, 1, 0.01, ParamScale::exponential},
    {"bits", "bits", 2, 16, 16, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kRingParams[] = {
    {"frequency", "Hz", 30, 3000, 300, 0.1, ParamScale::exponential},
    {"mix", "", 0, 1, 1, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kDriveParams[] = {
    {"amount", "", 0, 1, 0.3, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kWidthParams[] = {
    {"amount", "", 0, 2, 1, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kPitchParams[] = {
    {"semitones", "st", -24, 24, 0, 0.01, ParamScale::linear},
    on_param(),
};
constexpr ParamSpec kFormantParams[] = {
    {"mix", "", 0, 1, 1, 0.01, ParamScale::linear},
    on_param(),
};

// The position is the mode number: filter_frame takes 0 as low, 1 as high and anything else as
// band.
constexpr std::string_view kFilterModes[] = {"low", "high", "band"};
constexpr std::string_view kVowels[] = {"a", "e", "i", "o", "u"};
constexpr std::string_view kFollowChannels[] = {"pitch", "envelope"};

// operator_spec indexes this table by OpKind, so the rows must keep the enum's order. A row ending
// in false is refused by build_operator_chain.
constexpr OperatorSpec kTable[kOperatorCount] = {
    {OpKind::filter, "filter", "state-variable filter, 12 dB/octave", "mode", kFilterModes, 1, 1,
     kFilterParams, SignalKind::audio, SignalKind::audio, true},
    {OpKind::delay, "delay", "ping-pong delay synced to the song's tempo, damped repeats", "", {}, 0,
     0, kDelayParams, SignalKind::audio, SignalKind::audio, true},
    {OpKind::reverb, "reverb", "Schroeder-Moorer room: eight combs, four allpasses", "", {}, 0, 0,
     kReverbParams, SignalKind::audio, SignalKind::audio, true},
    {OpKind::flanger, "flanger", "swept short delay with feedback", "", {}, 0, 0, kFlangerParams,
     SignalKind::audio, SignalKind::audio, true},
    {OpKind::repeat, "repeat", "catches a slice on the beat grid and repeats it", "", {}, 0, 0,
     kRepeatParams, SignalKind::audio, SignalKind::audio, true},
    {OpKind::slice, "slice", "gates the sound on the beat grid", "", {}, 0, 0, kSliceParams,
     SignalKind::audio, SignalKind::audio, true},
    {OpKind::crush, "crush", "sample-rate and bit-depth reduction", "", {}, 0, 0, kCrushParams,
     SignalKind::audio, SignalKind::audio, true},
    {OpKind::ring, "ring", "ring modulation by a sine", "", {}, 0, 0, kRingParams,
     SignalKind::audio, SignalKind::audio, true},
    {OpKind::drive, "drive", "soft saturation", "", {}, 0, 0, kDriveParams, SignalKind::audio,
     SignalKind::audio, false},
    {OpKind::width, "width", "mid/side width: 0 mono, 1 unchanged, 2 twice the side", "", {}, 0, 0,
     kWidthParams, SignalKind::audio, SignalKind::audio, false},
    {OpKind::pitch, "pitch", "pitch shift without changing length", "", {}, 0, 0, kPitchParams,
     SignalKind::audio, SignalKind::audio, false},
    {OpKind::formant, "formant", "vowel filter bank", "vowel", kVowels, 1, 1, kFormantParams,
     SignalKind::audio, SignalKind::audio, false},
    {OpKind::follow, "follow", "reads pitch and level from audio", "channel", kFollowChannels, 1, 2,
     {}, SignalKind::audio, SignalKind::control, false},
    {OpKind::species, "species", "plays a declared species from pitch and level", "species", {}, 1,
     1, {}, SignalKind::control, SignalKind::audio, false},
};

// Freeverb's tunings at 44100 Hz; the right channel's lines are 23 longer.
constexpr std::size_t kCombTuning[kReverbCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::size_t kAllpassTuning[kReverbAllpasses] = {556, 441, 341, 225};
constexpr std::size_t kStereoSpread = 23;

// Rounds to the nearest frame: 1116 at 48000 Hz becomes 1215. The floor of 1 keeps a line from
// being empty at very low rates.
std::size_t scaled_length(std::size_t tuning, double sample_rate) {
  const double length = std::floor(double(tuning) * (sample_rate / 44100.0) + 0.5);
  return length > 1 ? std::size_t(length) : 1;
}

// A whole count from a double: 0 for NaN and negatives, at most `cap`.
std::size_t bounded_count(double x, std::size_t cap) {
  // The bounds are tested before the cast, since converting a NaN or out-of-range double to an
  // integer is undefined.
  if (!(x > 0)) return 0;
  if (x >= double(cap)) return cap;
  return std::size_t(x);
}

// Far beyond any line at the highest sample rate a chain accepts; keeps a
// count inside 32 bits on wasm32.
constexpr std::size_t kMaxLineFrames = std::size_t(1) << 28;

// Four seconds, 192000 frames at 48000 Hz. Slow tempos can ask for more than that, and delay_frame
// then shortens the delay to fit.
std::size_t delay_line_length(double sample_rate) {
  return bounded_count(std::floor(4 * sample_rate), kMaxLineFrames);
}

std::size_t repeat_history_length(double sample_rate) {
  return bounded_count(std::ceil(6 * sample_rate), kMaxLineFrames);
}

// Two beats and a little; never longer than the history it is caught from,
// so a tempo near zero cannot ask for an endless slice.
std::size_t repeat_slice_length(double sample_rate, double frames_per_beat) {
  const std::size_t history = repeat_history_length(sample_rate);
  // The 8 spare frames also keep the length above zero when a beat is tiny, so repeat_frame can
  // subtract 1 from it. At 48000 Hz and 120 beats per minute the result is 48008.
  return bounded_count(std::ceil(2 * frames_per_beat), history) + 8;
}

// Reads between two neighbouring samples, the last one being followed by the first. With length 4,
// r = 3.25 gives 0.75 of line[3] plus 0.25 of line[0]. r must not be negative; an r equal to the
// length, which rounding can produce, reads from index 0.
double linear_tap(const float* line, std::size_t length, double r) {
  const double whole = std::floor(r);
  const std::size_t i0 = bounded_count(whole, length) % length;
  const std::size_t i1 = i0 + 1 == length ? 0 : i0 + 1;
  const double f = r - whole;
  return line[i0] * (1 - f) + line[i1] * f;
}

// Subtracts at most one turn per call, which keeps the phase bounded as long as hz stays below the
// sample rate.
double advance_phase(double phi, double hz, double sample_rate) {
  phi += kTwoPi * hz / sample_rate;
  if (phi > kTwoPi) phi -= kTwoPi;
  return phi;
}

}  // namespace

std::string_view signal_kind_word(SignalKind kind) {
  return kind == SignalKind::control ? "control" : "audio";
}

std::span<const OperatorSpec> operator_table() { return kTable; }

const OperatorSpec* find_operator_spec(std::string_view name) {
  for (const OperatorSpec& spec : kTable)
    if (spec.name == name) return &spec;
  return nullptr;
}

const OperatorSpec& operator_spec(OpKind kind) { return kTable[std::size_t(kind)]; }

// Returns the parameter count when the name is absent, so a caller must rule that out before using
// the result as an index.
std::size_t param_index(const OperatorSpec& spec, std::string_view name) {
  for (std::size_t i = 0; i < spec.params.size(); ++i)
    if (spec.params[i].name == name) return i;
  return spec.params.size();
}

OperatorStage initial_param_values(const OperatorSpec& spec) {
  OperatorStage stage;
  stage.spec = &spec;
  for (std::size_t i = 0; i < spec.params.size(); ++i) stage.values[i] = spec.params[i].default_value;
  return stage;
}

// NaN has to be replaced first, because it would pass both range tests. The fallback is clamped
// too: a NaN cutoff with fallback 30000 gives 20000. Infinities end at the nearest bound.
double safe_param_value(const ParamSpec& param, double value, double fallback) {
  if (std::isnan(value)) value = std::isnan(fallback) ? param.default_value : fallback;
  if (value < param.min) return param.min;
  if (value > param.max) return param.max;
  return value;
}

std::size_t reverb_comb_length(int channel, std::size_t index, double sample_rate) {
  return scaled_length(kCombTuning[index] + (channel ? kStereoSpread : 0), sample_rate);
}

std::size_t reverb_allpass_length(int channel, std::size_t index, double sample_rate) {
  return scaled_length(kAllpassTuning[index] + (channel ? kStereoSpread : 0), sample_rate);
}

// Must count exactly what make_op_state hands out for the same arguments, since the chain places
// the next operator's lines right behind. Operators without lines need 0.
std::size_t op_state_floats(OpKind kind, double sample_rate, double frames_per_beat) {
  switch (kind) {
    case OpKind::delay:
      return 2 * delay_line_length(sample_rate);
    case OpKind::reverb: {
      std::size_t total = 0;
      for (int channel = 0; channel < 2; ++channel) {
        for (std::size_t i = 0; i < kReverbCombs; ++i)
          total += reverb_comb_length(channel, i, sample_rate);
        for (std::size_t i = 0; i < kReverbAllpasses; ++i)
          total += reverb_allpass_length(channel, i, sample_rate);
      }
      return total;
    }
    case OpKind::flanger:
      return 2 * kFlangerLine;
    case OpKind::repeat:
      return 2 * repeat_history_length(sample_rate) +
             2 * repeat_slice_length(sample_rate, frames_per_beat);
    default:
      return 0;
  }
}

OpState make_op_state(OpKind kind, double sample_rate, double frames_per_beat, float* buffer) {
  const std::size_t floats = op_state_floats(kind, sample_rate, frames_per_beat);
  // The chain's memory comes from malloc uncleared; without this the lines would start by playing
  // whatever it held.
  if (floats) std::memset(buffer, 0, floats * sizeof(float));
  OpState state;
  state.kind = kind;
  float* next = buffer;
  // Hands out consecutive stretches of the buffer, so no two lines overlap.
  auto take = [&next](std::size_t n) {
    float* at = next;
    next += n;
    return at;
  };
  switch (kind) {
    case OpKind::delay: {
      DelayState& delay = state.delay;
      delay.length = delay_line_length(sample_rate);
      delay.left = take(delay.length);
      delay.right = take(delay.length);
      break;
    }
    case OpKind::reverb:
      for (int channel = 0; channel < 2; ++channel) {
        for (std::size_t i = 0; i < kReverbCombs; ++i) {
          DelayLine<float>& line = state.reverb.combs[channel][i].line;
          line.length = reverb_comb_length(channel, i, sample_rate);
          line.values = take(line.length);
        }
        for (std::size_t i = 0; i < kReverbAllpasses; ++i) {
          DelayLine<float>& line = state.reverb.allpasses[channel][i].line;
          line.length = reverb_allpass_length(channel, i, sample_rate);
          line.values = take(line.length);
        }
      }
      break;
    case OpKind::flanger:
      state.flanger.left = take(kFlangerLine);
      state.flanger.right = take(kFlangerLine);
      break;
    case OpKind::repeat: {
      RepeatState& repeat = state.repeat;
      repeat.history_length = repeat_history_length(sample_rate);
      repeat.slice_length = repeat_slice_length(sample_rate, frames_per_beat);
      repeat.history_left = take(repeat.history_length);
      repeat.history_right = take(repeat.history_length);
      repeat.slice_left = take(repeat.slice_length);
      repeat.slice_right = take(repeat.slice_length);
      break;
    }
    default:
      break;
  }
  return state;
}

void prepare_filter(FilterState& state, double cutoff, double q, double sample_rate,
                    std::size_t frames) {
  // The tangent below grows without bound toward half the sample rate, so the cutoff stops short
  // of it. At 22050 Hz the limit is 9922.5 Hz; at 48000 Hz it lies above the parameter's own
  // maximum.
  const double limit = 0.45 * sample_rate;
  if (!std::isnan(limit) && cutoff > limit) cutoff = limit;
  const double g_new = std::tan(kPi * cutoff / sample_rate);
  // A g_prev of 0 marks the first block, which starts at its own coefficient instead of sweeping
  // up from 0. A real coefficient is never 0, as cutoff is at least 20 Hz.
  state.g_start = state.g_prev == 0 ? g_new : state.g_prev;
  state.g_new = g_new;
  state.g_prev = g_new;
  state.k = 1 / q;
  state.block_frames = double(frames);
}

StereoFrame filter_frame(FilterState& state, std::uint8_t mode, std::size_t frame, StereoFrame dry) {
  // Moves the coefficient in a straight line over the block: frame 64 of 128 is halfway. The last
  // frame stops one step short, and frame 0 of the next block lands on the value.
  const double g =
      state.g_start + (state.g_new - state.g_start) * double(frame) / state.block_frames;
  const double k = state.k;
  const double a1 = 1 / (1 + g * (g + k));
  const double a2 = g * a1;
  const double a3 = g * a2;
  double out[2];
  const double in[2] = {dry.left, dry.right};
  for (int ch = 0; ch < 2; ++ch) {
    const double x = in[ch];
    const double e = x - state.ic2[ch];
    const double bp = a1 * state.ic1[ch] + a2 * e;
    const double lp = state.ic2[ch] + a2 * state.ic1[ch] + a3 * e;
    // Both outputs must be computed before either memory changes, because lp also uses the old
    // ic1.
    state.ic1[ch] = 2 * bp - state.ic1[ch];
    state.ic2[ch] = 2 * lp - state.ic2[ch];
    if (mode == 0)
      out[ch] = lp;
    else if (mode == 1)
      out[ch] = x - k * bp - lp;
    else
      out[ch] = k * bp;
  }
  return {out[0], out[1]};
}

// Returns only the delayed sound; the chain adds it to the dry signal. Both taps are read before
// this frame is written.
StereoFrame delay_frame(DelayState& state, double beats, double feedback, double mix,
                        const FrameContext& at, StereoFrame dry) {
  const double length = double(state.length);
  // Keeps the tap a few frames inside the line. 0.75 beats at 48000 Hz and 120 beats per minute is
  // 18000 frames.
  const double target = smaller(beats * at.frames_per_beat, length - 4);
  // A negative d means no delay has been set yet, so the first frame takes the target at once.
  // Later changes close 0.08% of the gap per frame, sliding the tap rather than jumping it, which
  // would click.
  state.d = state.d < 0 ? target : state.d + (target - state.d) * 0.0008;
  double r = double(state.w) - state.d;
  while (r < 0) r += length;
  const double tap_left = linear_tap(state.left, state.length, r);
  const double tap_right = linear_tap(state.right, state.length, r);
  // The damping sits only in the feedback path, so each further repeat is duller while the first
  // comes back undamped.
  state.dl += (tap_left - state.dl) * 0.35;
  state.dr += (tap_right - state.dr) * 0.35;
  // Ping-pong: each line's damped repeats feed the other line.
  state.left[state.w] = float(state.dr * feedback + dry.left * at.on_level);
  state.right[state.w] = float(state.dl * feedback + dry.right * at.on_level);
  if (++state.w == state.length) state.w = 0;
  return {tap_left * 0.8 * mix, tap_right * 0.8 * mix};
}

// Both channels get the same mono input; the differing line lengths make the result stereo. The
// combs run side by side and are summed, then the allpasses run one after another on that sum.
StereoFrame reverb_frame(ReverbState& state, double size, double mix, const FrameContext& at,
                         StereoFrame dry) {
  const double x = (dry.left + dry.right) * 0.015 * at.on_level;
  double sum[2];
  for (int ch = 0; ch < 2; ++ch) {
    double s = 0;
    for (CombFilter& comb : state.combs[ch]) {
      const double o = delay_read(comb.line);
      // The two weights add up to 1, so damping adds no gain and a comb's loop gain stays at or
      // below `size`, at most 0.98.
      comb.memory = o * 0.7 + comb.memory * 0.3;
      delay_write(comb.line, float(comb.memory * size + x));
      s += o;
    }
    for (AllpassFilter& allpass : state.allpasses[ch]) {
      const double b = delay_read(allpass.line);
      delay_write(allpass.line, float(b * 0.5 + s));
      // The line must be written first, as it needs the old s. With b = 0.2 and s = 1, 1.1 is
      // stored and -0.8 goes on.
      s = b - s;
    }
    sum[ch] = s;
  }
  return {sum[0] * 3 * mix, sum[1] * 3 * mix};
}

// A sweep position from -1 to 1 maps to the shortest and longest delay. At depth 0.5 and 48000 Hz
// that is 14.4 to 206.4 frames.
double flanger_delay_frames(double sweep_position, double depth, double sample_rate) {
  const double sweep = 0.001 + 0.006 * depth;  // seconds
  return (0.0003 + sweep * (0.5 + 0.5 * sweep_position)) * sample_rate;
}

StereoFrame flanger_frame(FlangerState& state, double rate, double depth, const FrameContext& at,
                          StereoFrame dry) {
  // Wrapping with a mask works only while kFlangerLine is a power of two.
  constexpr std::size_t kMask = kFlangerLine - 1;
  state.phi = advance_phase(state.phi, rate, at.sample_rate);
  const double feedback = 0.75 * depth;
  auto tap = [&](const float* line, double phase) {
    const double delay = flanger_delay_frames(std::sin(phase), depth, at.sample_rate);
    double r = double(state.w) - delay;
    // Wraps once, so the longest delay must not exceed the line.
    if (r < 0) r += double(kFlangerLine);
    const double whole = std::floor(r);
    const std::size_t i0 = bounded_count(whole, kFlangerLine) & kMask;
    const std::size_t i1 = (i0 + 1) & kMask;
    const double f = r - whole;
    return line[i0] * (1 - f) + line[i1] * f;
  };
  const double tap_left = tap(state.left, state.phi);
  // The right sweep runs half a radian ahead of the left.
  const double tap_right = tap(state.right, state.phi + 0.5);
  // The input goes in at full level whatever `on` is; the chain crossfades the result afterwards.
  state.left[state.w] = float(feedback * tap_left + dry.left);
  state.right[state.w] = float(feedback * tap_right + dry.right);
  state.w = (state.w + 1) & kMask;
  return {(dry.left + tap_left) * 0.7, (dry.right + tap_right) * 0.7};
}

// Records its input on every frame, even while off, so that switching on can reach back to the
// last grid line. The slice then starts with that past, fills up with live input and loops. At
// 48000 Hz, 120 beats per minute, 0.25 beats and position 20000, the grid is 6000: 2000 frames are
// copied, the next 4000 are recorded as they play, and the loop then starts over.
StereoFrame repeat_frame(RepeatState& state, double beats, double gate, const FrameContext& at,
                         StereoFrame dry) {
  const std::size_t history = state.history_length;
  state.history_left[at.g % history] = float(dry.left);
  state.history_right[at.g % history] = float(dry.right);
  const double grid = std::floor(beats * at.frames_per_beat + 0.5);
  if (at.on_target > 0.5 && !state.active) {
    // Catch what has sounded since the last grid line.
    const double w = grid > 1 ? grid : 1;
    const double since = std::floor(at.pos - std::floor(at.pos / w) * w + 0.5);
    // At most history - 1, because the current frame has already overwritten the oldest one.
    std::size_t b = bounded_count(since, history - 1);
    if (b > state.slice_length - 1) b = state.slice_length - 1;
    state.s = at.g - b;  // wraps below frame 0; differences stay right
    for (std::size_t k = 0; k < b; ++k) {
      // Frames from before the chain was built are silence.
      const bool before_start = at.g < b - k;
      const std::size_t h = before_start ? 0 : (at.g - (b - k)) % history;
      state.slice_left[k] = before_start ? 0.0f : state.history_left[h];
      state.slice_right[k] = before_start ? 0.0f : state.history_right[h];
    }
    state.c = b;
    // Fixed at the catch, so a later change of `beats` alters the loop but not how much is
    // recorded.
    state.t = bounded_count(w, state.slice_length);
    state.active = true;
  } else if (at.on_target <= 0.5 && state.active && at.on_level < 0.01) {
    // Waits until the level has nearly faded out, so the loop keeps sounding under the fade
    // instead of switching to dry midway.
    state.active = false;
  }
  if (!state.active) return dry;
  if (state.c < state.t) {
    state.slice_left[state.c] = float(dry.left);
    state.slice_right[state.c] = float(dry.right);
    ++state.c;
  }
  // Never longer than what has been recorded, so no unwritten part of the slice is played. While
  // the slice fills, this makes r point at the sample just stored.
  std::size_t loop = bounded_count(grid, state.c);
  if (loop < 1) loop = 1;
  const std::size_t r = std::size_t((at.g - state.s) % loop);
  // With a loop of 6000 and gate 0.5 the first 3000 frames sound. A gate of 1 stays open, since r
  // is always below the loop length.
  const double target = double(r) / double(loop) < gate ? 1.0 : 0.0;
  state.gate = one_pole_step(state.gate, target, at.gate_glide);
  return {state.slice_left[r] * state.gate, state.slice_right[r] * state.gate};
}

StereoFrame slice_frame(SliceState& state, double beats, double depth, const FrameContext& at,
                        StereoFrame dry) {
  // At least one frame, so the remainder and the division below never have a zero divisor.
  const double length = larger(beats * at.frames_per_beat, 1);
  const double phase = std::fmod(at.pos, length) / length;
  // Open for the first half of each step; in the second half depth 0.8 leaves a gain of 0.2.
  const double target = phase < 0.5 ? 1 : 1 - depth;
  state.gate = one_pole_step(state.gate, target, at.gate_glide);
  return {dry.left * state.gate, dry.right * state.gate};
}

StereoFrame crush_frame(CrushState& state, double hold, double bits, StereoFrame dry) {
  state.n += 1;
  if (state.n >= hold) {
    // Keeps the remainder, so a fractional hold is met on average: 2.5, counted from 0, takes new
    // samples after 3 frames, then 2, then 3.
    state.n -= hold;
    // The number of steps per unit of level. 2 bits give q = 2, steps of 0.5, so 0.3 becomes 0.5.
    const double q = std::pow(2.0, bits - 1);
    state.held_left = std::floor(dry.left * q + 0.5) / q;
    state.held_right = std::floor(dry.right * q + 0.5) / q;
  }
  return {state.held_left, state.held_right};
}

StereoFrame ring_frame(RingState& state, double frequency, double mix, const FrameContext& at,
                       StereoFrame dry) {
  state.phi = advance_phase(state.phi, frequency, at.sample_rate);
  // Blends the sine with a constant gain of 1: mix 0 leaves the sound unchanged, 0.5 swings
  // between 0 and 1, and 1 between -1 and 1.
  const double gain = std::sin(state.phi) * mix + (1 - mix);
  return {dry.left * gain, dry.right * gain};
}

}  // namespace sorvani::kdsp
