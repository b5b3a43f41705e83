#pragma once
// The studio's vocabulary of audio operators: one static table that the
// languages check calls against, the reference text is printed from, the
// chain builds processors from and the pad programs name; and the per-frame
// processing of the eight operators that make sound.
//
// This file and ops.cpp also build for wasm32 (the browser's live pad): no
// standard containers, no exceptions, no streams; buffers are plain arrays.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "keltra-dsp/src/primitives.h"

namespace sorvani::kdsp {

enum class SignalKind : std::uint8_t { audio = 0, control = 1 };
enum class ParamScale : std::uint8_t { linear = 0, exponential = 1, beats = 2 };

// "audio" or "control".
std::string_view signal_kind_word(SignalKind kind);

// Which operator a table row is; the table's row order.
enum class OpKind : std::uint8_t {
  filter,
  delay,
  reverb,
  flanger,
  repeat,
  slice,
  crush,
  ring,
  drive,
  width,
  pitch,
  formant,
  follow,
  species,
};

struct ParamSpec {
  std::string_view name;
  std::string_view unit;  // empty when the value has no unit
  double min = 0;
  double max = 0;
  double default_value = 0;
  double resolution = 0;  // the finest step the operator resolves
  ParamScale scale = ParamScale::linear;
};

struct OperatorSpec {
  OpKind kind;
  std::string_view name;
  std::string_view description;
  std::string_view word_noun;  // empty: the operator takes no words
  // With a word noun and no choices, the words name a declared species.
  std::span<const std::string_view> word_choices;
  std::size_t min_words = 0;
  std::size_t max_words = 0;
  std::span<const ParamSpec> params;
  SignalKind reads = SignalKind::audio;
  SignalKind emits = SignalKind::audio;
  bool renders = false;  // makes sound; then `on` is its last parameter

  bool has_words() const { return !word_noun.empty(); }
};

inline constexpr std::size_t kOperatorCount = 14;
inline constexpr std::size_t kMaxParams = 4;

// The whole table in row order.
std::span<const OperatorSpec> operator_table();
// The row named exactly `name`; nullptr for anything else.
const OperatorSpec* find_operator_spec(std::string_view name);
const OperatorSpec& operator_spec(OpKind kind);
// Position of the parameter named `name`, or params.size() when it has none.
std::size_t param_index(const OperatorSpec& spec, std::string_view name);

// One operator with its parameter values, as callers describe a stage.
struct OperatorStage {
  const OperatorSpec* spec = nullptr;
  double values[kMaxParams] = {};  // one per parameter of the operator, in table order
  std::uint8_t mode = 0;           // filter: 0 low-pass, 1 high-pass, 2 band-pass

  std::size_t value_count() const { return spec ? spec->params.size() : 0; }
};

// A fresh stage of the operator: every parameter at its default, mode 0.
OperatorStage initial_param_values(const OperatorSpec& spec);

// A parameter value made safe to reach filter and delay state: inside the
// parameter's range; `fallback` (itself made safe) where it is not a number.
double safe_param_value(const ParamSpec& param, double value, double fallback);

// ---- Per-frame processing of the sounding operators ----

struct StereoFrame {
  double left = 0;
  double right = 0;
};

// What an operator's frame step receives besides its state and parameters.
struct FrameContext {
  double on_level = 0;         // glided for this frame
  double on_target = 0;        // the block's `on` target
  double pos = 0;              // timeline position of the frame
  std::uint64_t g = 0;         // frames since the chain was built
  double sample_rate = 48000;  // sr
  double frames_per_beat = 24000;
  double gate_glide = 0;
};

struct FilterState {
  double ic1[2] = {0, 0};
  double ic2[2] = {0, 0};
  double g_prev = 0;  // 0: no coefficient yet
  // Set by the block preparation.
  double g_start = 0;
  double g_new = 0;
  double k = 1;
  double block_frames = 0;
};

struct DelayState {
  float* left = nullptr;
  float* right = nullptr;
  std::size_t length = 0;
  std::size_t w = 0;
  double d = -1;  // glided delay in frames; below 0: none yet
  double dl = 0;
  double dr = 0;
};

struct CombFilter {
  DelayLine<float> line;
  double memory = 0;
};

struct AllpassFilter {
  DelayLine<float> line;
};

inline constexpr std::size_t kReverbCombs = 8;
inline constexpr std::size_t kReverbAllpasses = 4;

struct ReverbState {
  CombFilter combs[2][kReverbCombs];
  AllpassFilter allpasses[2][kReverbAllpasses];
};

inline constexpr std::size_t kFlangerLine = 2048;  // a power of two: indices wrap by mask

struct FlangerState {
  float* left = nullptr;
  float* right = nullptr;
  std::size_t w = 0;
  double phi = 0;
};

struct RepeatState {
  float* history_left = nullptr;
  float* history_right = nullptr;
  std::size_t history_length = 0;
  float* slice_left = nullptr;
  float* slice_right = nullptr;
  std::size_t slice_length = 0;
  std::uint64_t s = 0;  // frame count where the caught slice begins (wraps)
  std::size_t c = 0;    // frames captured
  std::size_t t = 0;    // frames the slice takes
  double gate = 1;      // G
  bool active = false;
};

struct SliceState {
  double gate = 1;
};

struct CrushState {
  double held_left = 0;
  double held_right = 0;
  double n = 0;
};

struct RingState {
  double phi = 0;
};

// The processing state of one sounding operator; `kind` says which member
// is in use. Its buffers point into memory the owner provides.
struct OpState {
  OpKind kind = OpKind::filter;
  FilterState filter;
  DelayState delay;
  ReverbState reverb;
  FlangerState flanger;
  RepeatState repeat;
  SliceState slice;
  CrushState crush;
  RingState ring;
};

// Floats of buffer memory the operator's state needs at this sample rate and
// beat length; 0 for operators without buffers.
std::size_t op_state_floats(OpKind kind, double sample_rate, double frames_per_beat);
// Creates the state in `buffer` (op_state_floats of it, zeroed here).
OpState make_op_state(OpKind kind, double sample_rate, double frames_per_beat, float* buffer);

// Reverb line lengths at this sample rate: channel 0 left, 1 right.
std::size_t reverb_comb_length(int channel, std::size_t index, double sample_rate);
std::size_t reverb_allpass_length(int channel, std::size_t index, double sample_rate);

// The flanger's delay in frames where its sweep (a sine, -1 to 1) stands.
double flanger_delay_frames(double sweep_position, double depth, double sample_rate);

// The filter's once-per-block preparation for a block of `frames` frames.
void prepare_filter(FilterState& state, double cutoff, double q, double sample_rate,
                    std::size_t frames);

// One frame of each sounding operator: the processed ("wet") frame. `frame`
// is the index in the block (the filter ramps its coefficient over it).
StereoFrame filter_frame(FilterState& state, std::uint8_t mode, std::size_t frame, StereoFrame dry);
StereoFrame delay_frame(DelayState& state, double beats, double feedback, double mix,
                        const FrameContext& at, StereoFrame dry);
StereoFrame reverb_frame(ReverbState& state, double size, double mix, const FrameContext& at,
                         StereoFrame dry);
StereoFrame flanger_frame(FlangerState& state, double rate, double depth, const FrameContext& at,
                          StereoFrame dry);
StereoFrame repeat_frame(RepeatState& state, double beats, double gate, const FrameContext& at,
                         StereoFrame dry);
StereoFrame slice_frame(SliceState& state, double beats, double depth, const FrameContext& at,
                        StereoFrame dry);
StereoFrame crush_frame(CrushState& state, double hold, double bits, StereoFrame dry);
StereoFrame ring_frame(RingState& state, double frequency, double mix, const FrameContext& at,
                       StereoFrame dry);

}  // namespace sorvani::kdsp
