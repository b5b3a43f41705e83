// The lengths of the time-based processors' lines, reckoned apart from the
// processors: what a session's inserts would hold is counted from these
// without building one, also by programs that link no processor (the plan
// fuzzer).

#include <algorithm>
#include <array>
#include <cmath>

#include "daw/dsp/bounds.h"
#include "daw/dsp/dynamics.h"
#include "daw/dsp/insert_params.h"
#include "daw/dsp/time_based.h"

namespace sorvani::dsp {

// dynamics.h writes this bound out as a plain number; the build stops here if the look-ahead or
// rate bound changes without it.
static_assert(kMaxLookaheadFrames == static_cast<std::uint64_t>(kMaxLookaheadMs * 0.001 * kMaxSampleRate));

std::uint64_t delay_frames(const DelayParams& raw, std::uint32_t sample_rate, double tempo) {
  const DelayParams p = within_specs(raw);
  // A time above 0 wins over the beats. Otherwise 2 beats at 120 BPM give 2 * 60 / 120 = 1 second;
  // negative beats count as 0, and the tempo's floor of 1 keeps the divisor above zero.
  const double seconds = p.time_ms > 0
                             ? p.time_ms / 1000
                             : std::max(p.beats, 0.0) * 60 / std::max(safe_tempo(tempo), 1.0);
  // Capped while still a double: a build takes any finite number of beats, and a huge one must not
  // reach the conversion to whole frames.
  const double bounded = std::min(seconds, kMaxDelaySeconds);
  const std::uint64_t frames = kdsp::seconds_to_frames(bounded, effective_rate(sample_rate));
  // At least one frame, so a delay of 0 still has a line to write to.
  return std::clamp<std::uint64_t>(frames, 1, kMaxDelayFrames);
}

std::uint64_t limiter_lookahead_frames(const LimiterParams& raw, std::uint32_t sample_rate) {
  const LimiterParams p = within_specs(raw);
  const std::uint64_t frames = kdsp::ms_to_frames(p.lookahead_ms, effective_rate(sample_rate));
  // The lower end keeps the state's rule that `lookahead` is at least 1, even for a setting of 0
  // ms.
  return std::clamp<std::uint64_t>(frames, 1, kMaxLookaheadFrames);
}

namespace {

// Line lengths at 44100 Hz; the right channel's lines are 23 frames longer.
constexpr std::array<std::size_t, 8> kCombBase = {1116, 1188, 1277, 1356,
                                                  1422, 1491, 1557, 1617};
constexpr std::array<std::size_t, 4> kAllPassBase = {556, 441, 341, 225};
constexpr std::size_t kStereoSpread = 23;

// Rounds down, but never to an empty line: at half the base rate 225 becomes 112.
std::size_t scaled_length(std::size_t base, double scale) {
  return std::max<std::size_t>(static_cast<std::size_t>(std::floor(base * scale)), 1);
}

}  // namespace

ReverbLineLengths reverb_line_lengths(std::uint32_t sample_rate) {
  const double scale = effective_rate(sample_rate) / 44100.0;
  ReverbLineLengths lengths{};
  for (std::size_t channel = 0; channel < 2; ++channel) {
    // The spread is added before scaling, so it grows with the rate: at a scale of 2 the first
    // combs are 2232 and 2278 frames, 46 apart.
    const std::size_t spread = channel == 0 ? 0 : kStereoSpread;
    for (std::size_t k = 0; k < kCombBase.size(); ++k)
      lengths.combs[channel][k] = scaled_length(kCombBase[k] + spread, scale);
    for (std::size_t k = 0; k < kAllPassBase.size(); ++k)
      lengths.all_passes[channel][k] = scaled_length(kAllPassBase[k] + spread, scale);
  }
  return lengths;
}

std::size_t reverb_predelay_frames(const ReverbParams& params, std::uint32_t sample_rate) {
  const ReverbParams p = within_specs(params);
  // Unlike the other lengths this one may be 0, which means no pre-delay.
  return static_cast<std::size_t>(kdsp::ms_to_frames(p.predelay_ms, effective_rate(sample_rate)));
}

std::size_t reverb_storage_frames(const ReverbParams& params, std::uint32_t sample_rate) {
  const ReverbLineLengths lengths = reverb_line_lengths(sample_rate);
  // The pre-delay is counted once, not for each channel. At 44100 Hz the combs and all-passes add
  // 12587 frames on the left and 12863 on the right, 25450 in all.
  std::size_t total = reverb_predelay_frames(params, sample_rate);
  for (std::size_t channel = 0; channel < 2; ++channel) {
    for (std::size_t length : lengths.combs[channel]) total += length;
    for (std::size_t length : lengths.all_passes[channel]) total += length;
  }
  return total;
}

}  // namespace sorvani::dsp
