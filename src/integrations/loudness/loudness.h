#pragma once
// Loudness of a stream of multichannel frames as BS.1770 and EBU Tech 3342
// define it: K-weighted energy in 100 ms blocks, momentary (400 ms) and
// short-term (3 s) windows sliding by one block, gated integrated loudness,
// loudness range and an oversampled true peak. All arithmetic in f64.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keltra-dsp/src/primitives.h"

namespace sorvani::loudness {

// The K-weighting of one channel: the pre-filter (a high shelf) followed by
// the high-pass, with the coefficients every channel shares.
struct KWeightingFilter {
  kdsp::BiquadCoefficients pre;
  kdsp::BiquadCoefficients high_pass;
  kdsp::BiquadState pre_state;
  kdsp::BiquadState high_pass_state;
};

inline constexpr std::size_t kTruePeakTaps = 24;

struct TruePeakDetector {
  std::vector<std::array<double, kTruePeakTaps>> phases;  // L - 1 rows
  std::vector<std::array<double, 2 * kTruePeakTaps>> history;  // per channel
  std::size_t position = 0;
  double peak = 0.0;
  unsigned oversampling = 4;
};

struct LoudnessMeter {
  std::vector<KWeightingFilter> filters;
  std::vector<double> weights;
  std::vector<double> blocks;  // weighted energy sum of each closed block
  TruePeakDetector detector;
  std::size_t channels = 1;
  std::size_t block_frames = 1;
  double block_sum = 0.0;
  std::size_t block_count = 0;
  std::vector<double> energy;  // per-channel, per-frame weighted energy of the block being pushed
  std::vector<double> signal;  // a channel's recent samples and the block, for the true peak
};

struct LoudnessSummary {
  std::optional<double> integrated;      // LUFS
  std::optional<double> momentary_max;   // LUFS
  std::optional<double> short_term_max;  // LUFS
  std::optional<double> range;           // LU
  std::optional<double> range_low;       // LUFS, 10th-percentile short-term
  double true_peak = 0.0;                // linear amplitude
  unsigned oversampling = 4;
};

// Windows in blocks of 100 ms.
inline constexpr std::size_t kMomentaryBlocks = 4;
inline constexpr std::size_t kShortTermBlocks = 30;

KWeightingFilter k_weighting_filter(std::uint32_t sample_rate);
TruePeakDetector new_true_peak_detector(std::uint32_t sample_rate, std::size_t channels);

// A channel count of 0 is taken as 1.
LoudnessMeter new_loudness_meter(std::uint32_t sample_rate, std::size_t channels);

// One sample per channel, in channel order. A sample that is not a finite
// number counts as 0, here and in blocks.
void push_loudness_frame(LoudnessMeter& meter, std::span<const double> frame);

// `frames` frames at once, one buffer per channel (at least the meter's
// channel count). The figures are exactly those of pushing the frames one
// by one.
void push_loudness_block(LoudnessMeter& meter, std::span<const float* const> channels, std::size_t frames);
void push_loudness_block(LoudnessMeter& meter, std::span<const double* const> channels, std::size_t frames);

// The pieces of `push_loudness_block`, for spreading a file over threads:
// the K-weighting of the channels in `which` (each channel's weighted
// energy per frame into `energies[c]`; each channel's recursion runs
// through the blocks in order), the energies summed frame by frame in
// channel order into the 100 ms blocks, and the true peak of one channel
// over a whole block whose 23 samples before it lie in front of it
// (`signal` holds those, then the block's `frames` samples, finite
// numbers), which reads only the detector's taps, so that blocks can be
// taken side by side, in any order. `close_true_peak_block` raises the
// detector's peak to what they found, and `end_true_peak_history` leaves
// the detector at the stream's end, where its closing zeros are fed. The
// figures are exactly those of `push_loudness_block`.
inline constexpr std::size_t kTruePeakHistory = kTruePeakTaps - 1;
void weigh_channels(LoudnessMeter& meter, std::span<const std::size_t> which, std::span<const double* const> in,
                    std::size_t frames, std::span<double* const> energies);
double true_peak_after_history(const TruePeakDetector& detector, const double* signal, std::size_t frames);
void sum_block_energies(LoudnessMeter& meter, std::span<const double* const> energies, std::size_t frames);
void close_true_peak_block(TruePeakDetector& detector, std::size_t frames, double peak);
// Leaves a fresh detector's channel as `frames` frames of a stream fed one
// by one would: `last` holds that channel's 23 samples before frame
// `frames`, oldest first (zeros before the stream's first sample). Moves
// no position: `close_true_peak_block(detector, frames, peak)` does, once
// for every channel.
void end_true_peak_history(TruePeakDetector& detector, std::size_t channel, const double* last, std::uint64_t frames);

// One channel's true peak over a block, the channel's history moved on as
// `push_loudness_block` moves it, with `signal` as scratch of the caller's
// own. It touches only that channel's history, so the channels of one
// block may be taken side by side, each on its own thread; then
// `close_true_peak_block(detector, frames, peak)` ends the block once,
// with the largest of their peaks.
double channel_true_peak(TruePeakDetector& detector, std::size_t channel, const double* samples,
                         std::size_t frames, std::vector<double>& signal);

// The true-peak step for one frame.
void loudness_meter_feed(TruePeakDetector& detector, std::span<const double> frame);

// Mean squares of every window of `window` consecutive closed blocks.
std::vector<double> window_mean_squares(const LoudnessMeter& meter, std::size_t window);

// One entry per closed block: the loudness of the window ending there.
std::vector<std::optional<double>> loudness_series(const LoudnessMeter& meter, std::size_t window);

// The summary; the meter is consumed.
LoudnessSummary finish_loudness(LoudnessMeter&& meter);

// The gated figures of the summary from the mean squares of the momentary
// and short-term windows: integrated loudness, the maxima and the loudness
// range (true peak and oversampling are left at their defaults).
LoudnessSummary summarise_windows(const std::vector<double>& momentary, const std::vector<double>& short_term);

// 10 log10(m) - 0.691: the loudness of a mean square.
double loudness_of(double mean_square);

}  // namespace sorvani::loudness
