#pragma once
// The live mixer: turns a checked set's schedule (the mix checker's plan)
// into stereo audio, offline and without a clock. Every deck plays its
// track as a voice (segments, rates, loops with a crossfaded seam), runs
// its effects, then its strip (a zero-phase three-band split with band
// gains, a sweepable filter, a gain); the decks are summed and the sum goes
// through the master look-ahead limiter, to a sink.
//
// It is the render's own graph that runs it: the set becomes a graph spec
// whose sources are the decks, each a voice node (deck_voice.h) and a
// strip node (deck_strip.h), with the limiter on the master. The strip
// works windows of the voice 4096 frames past each block of kBlockFrames
// and runs backwards over them, so it reports that wait as its latency and
// the graph lines the decks up; the limiter reports its look-ahead.
//
// Memory is bounded by the block size, never by the set's length: per deck
// a window of 4096 + kBlockFrames + 4096 frames and a block of output, and
// one output block for the sink.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "lang/mix/plan.h"

namespace sorvani::audio {
class CachedAudio;
}

namespace sorvani::mixer {

inline constexpr std::size_t kBlockFrames = 32768;
inline constexpr std::size_t kChunkFrames = 128;   // voices, strips, the limiter
inline constexpr std::size_t kWindowMargin = 4096; // history and look-ahead of a block

// One track as the mixer reads it: interleaved stereo samples (frame k is
// samples 2k and 2k + 1) at the track's own rate, in memory, or, when
// `file` is given, read from that decoded audio instead (each deck keeps a
// small window of it). Empty for a track that no deck plays.
struct TrackAudio {
  std::span<const float> samples;
  std::uint32_t sample_rate = 0;
  const audio::CachedAudio* file = nullptr;
};

// Receives interleaved stereo samples, a whole number of frames (at least
// one) per call, in order, on the mixer's thread.
using SampleSink = std::function<void(std::span<const float> interleaved)>;

struct MixResult {
  std::uint64_t frames = 0;  // delivered to the sink
  float peak = 0.0f;         // largest absolute delivered sample
};

// Renders set frames [start, end) (end may be +infinity: then up to 4 s
// past the plan's length) and hands them to `sink`, a block of
// kBlockFrames render indices per call. The plan and the tracks are only
// read. Reads outside a track are silence, and a deck whose track index
// lies outside `tracks`, or that cannot sound in the window, is left out.
// With `threads` above 1 the decks of each block are shared out to that
// many workers; the samples are the same bits whatever the number. Fails
// only when a worker failed.
Result<MixResult> mix_timeline(const mix::MixPlan& plan, std::span<const TrackAudio> tracks,
                               double start, double end, const SampleSink& sink,
                               std::size_t threads = 1);

// ---- the stages, shown for their tests ----------------------------------

// The decks (their indices in the plan) a render of set frames [start,
// end) builds nodes for: those with a track that can sound in the window.
// Every other deck is silent there and costs the render nothing.
std::vector<std::size_t> sounding_decks(const mix::MixPlan& plan, std::span<const TrackAudio> tracks,
                                        double start, double end);

// The track's sample at fractional frame x by Catmull-Rom interpolation in
// 32-bit floats; frames outside the track read as 0.
float interpolated_sample(std::span<const float> interleaved, int channel, double x);

// Both channels at fractional frame x, each as interpolated_sample gives it.
struct StereoFrame {
  float left = 0, right = 0;
};
StereoFrame interpolated_frame(std::span<const float> interleaved, double x);

// `x` filtered forward and then backward by the cookbook low-pass (or
// high-pass) biquad at `cutoff` Hz, Q = 1/sqrt(2), each pass from rest:
// no phase shift at all. `out` has x's length.
void zero_phase_biquad(std::span<const double> x, double cutoff, double sample_rate, bool high,
                       std::span<double> out);

// The factor a deck control stands at, per the plan's changes: 10^(dB/20)
// (0 when killed) for gain and the bands, the position itself for the
// filter.
double control_factor(const std::vector<mix::ControlEvent>& controls, std::string_view control,
                      double frame);

// The cutoff of the deck filter at position v: a low-pass from 20 kHz at
// 0 down to 60 Hz at -1, a high-pass from 20 Hz at 0 up to 8 kHz at 1.
double filter_cutoff(double position);

}  // namespace sorvani::mixer
