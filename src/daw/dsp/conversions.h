#pragma once
// Unit conversions every processor shares, and the bounds that keep
// parameters from a session inside what a processor can safely build.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sorvani::dsp {

// Sample rates outside 1..768000 Hz are built as the nearest bound: 0 would
// divide by zero and a huge rate would size the lines without limit.
inline constexpr double kMaxSampleRate = 768000.0;
inline constexpr double kMaxGainDb = 240.0;          // |dB| settings; keeps linear gains finite
inline constexpr double kMaxDelaySeconds = 60.0;     // delay line length
inline constexpr double kMaxPredelayMs = 1000.0;     // reverb pre-delay queue
inline constexpr double kMaxLookaheadMs = 1000.0;    // limiter line

inline double effective_rate(std::uint32_t sample_rate) {
  return std::clamp(static_cast<double>(sample_rate), 1.0, kMaxSampleRate);
}

inline double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }

// One-pole smoothing coefficient; 0 or less is instant.
inline double ms_to_coefficient(double ms, double rate) {
  if (!(ms > 0.0)) return 0.0;
  return std::exp(-1.0 / (0.001 * ms * rate));
}

// Whole frames in a duration, saturating at both ends.
inline std::uint64_t ms_to_frames(double ms, double rate) {
  const double frames = std::floor(std::max(ms, 0.0) * 0.001 * rate);
  if (!(frames > 0.0)) return 0;
  if (frames >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(frames);
}

// The larger of two magnitudes, ignoring a NaN on one side.
inline double larger_magnitude(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace sorvani::dsp
